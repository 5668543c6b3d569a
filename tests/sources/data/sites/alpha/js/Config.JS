// DIR = "wrong/" would be read if comments were not removed
const DIR = "data/", PHONE_BOOK = 'data/phone_book.json';
/* siteTitle = "Hidden title"
   spans lines */ siteTitle="Alpha Lab";
const homepage = "https://alpha.example//home"; // the double slash stays inside the quotes
let default_channels = ['L', 'R'];
const rig_description = "IEC 711 coupler, using Foam  tips";
measurement_calibration_file = 'Alpha Cal';
num_samples: 99,
page_description = "IEM graphs of Alpha"
const targets = [
  { type: "Reviewer", files: ["JM-1", "Missing One"] },
  { type: "Diffuse Field", files: ["Diffuse Field"] },
  { type: "Harman", files: ["Harman IE 2019", "JM-1"] }
];
preference_bounds_dir = "data/bounds/";
preference_bounds_name = "Bounds A";
hiddenBounds = ['Bounds B', 'Bounds Crooked']
