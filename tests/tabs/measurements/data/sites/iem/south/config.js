siteTitle = 'South';
rig_description = 'IEC 711 coupler';
