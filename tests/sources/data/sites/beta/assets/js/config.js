const DIR = 'beta-data/';
