siteTitle = 'North';
rig_description = 'IEC 711 coupler';
