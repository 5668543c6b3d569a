default_DF_name = 'Harman IE 2019'
