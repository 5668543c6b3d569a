siteTitle = 'Delta Protected'; protected_measurements = 'true';
default_channels = ['L', 'R', 'C']
measurement_calibration_file = 'missing cal'
