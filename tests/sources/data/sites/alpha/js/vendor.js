var notConfig = 1;
