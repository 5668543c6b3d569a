#include "storage/embedded_defaults.hpp"

namespace zemb {

// The texts are kept as the documents a user would find on disk, so that a fallback behaves
// exactly like an installed default of the same content.

std::string_view defaultThemeText() {
    static constexpr std::string_view kText = R"json({
  "version": 1,
  "uiScale": 1.0,
  "bandDensity": 1,
  "bandAutoCompact": true,
  "bandAutoCompactThreshold": 20,
  "colors": {
    "accent": {
      "r": 0,
      "g": 139,
      "b": 231,
      "a": 255
    },
    "bgWindow": {
      "r": 29,
      "g": 29,
      "b": 29,
      "a": 255
    },
    "bgPanel": {
      "r": 33,
      "g": 33,
      "b": 33,
      "a": 255
    },
    "bgPanelAlt": {
      "r": 30,
      "g": 30,
      "b": 30,
      "a": 255
    },
    "bgInput": {
      "r": 40,
      "g": 40,
      "b": 40,
      "a": 255
    },
    "dropdownBg": {
      "r": 39,
      "g": 39,
      "b": 39,
      "a": 255
    },
    "dividerColor": {
      "r": 81,
      "g": 81,
      "b": 81,
      "a": 255
    },
    "outlineColor": {
      "r": 81,
      "g": 81,
      "b": 81,
      "a": 255
    },
    "windowOutlineColor": {
      "r": 86,
      "g": 86,
      "b": 86,
      "a": 255
    },
    "sectionHeaderBg": {
      "r": 30,
      "g": 30,
      "b": 30,
      "a": 255
    },
    "subheaderBg": {
      "r": 30,
      "g": 30,
      "b": 30,
      "a": 255
    },
    "subheaderText": {
      "r": 170,
      "g": 170,
      "b": 170,
      "a": 255
    },
    "presetButtonBg": {
      "r": 56,
      "g": 56,
      "b": 56,
      "a": 255
    },
    "profileButtonBg": {
      "r": 51,
      "g": 51,
      "b": 51,
      "a": 255
    },
    "searchFieldBg": {
      "r": 34,
      "g": 34,
      "b": 34,
      "a": 255
    },
    "searchFieldHint": {
      "r": 75,
      "g": 75,
      "b": 75,
      "a": 255
    },
    "searchFieldText": {
      "r": 220,
      "g": 220,
      "b": 220,
      "a": 255
    },
    "graphBg": {
      "r": 26,
      "g": 26,
      "b": 26,
      "a": 255
    },
    "graphPaddingBg": {
      "r": 33,
      "g": 33,
      "b": 33,
      "a": 255
    },
    "graphOutline": {
      "r": 86,
      "g": 86,
      "b": 86,
      "a": 255
    },
    "graphGrid": {
      "r": 50,
      "g": 50,
      "b": 50,
      "a": 255
    },
    "graphGridSub": {
      "r": 30,
      "g": 30,
      "b": 30,
      "a": 255
    },
    "graphResult": {
      "r": 230,
      "g": 230,
      "b": 230,
      "a": 255
    },
    "graphTarget": {
      "r": 133,
      "g": 133,
      "b": 133,
      "a": 255
    },
    "graphClip": {
      "r": 230,
      "g": 45,
      "b": 45,
      "a": 255
    },
    "graphHeadroom": {
      "r": 71,
      "g": 57,
      "b": 1,
      "a": 255
    },
    "graphCrossfeed": {
      "r": 230,
      "g": 205,
      "b": 40,
      "a": 255
    },
    "graphConvolutionColor1": {
      "r": 0,
      "g": 156,
      "b": 255,
      "a": 255
    },
    "graphConvolutionColor2": {
      "r": 255,
      "g": 188,
      "b": 37,
      "a": 255
    },
    "graphHeatLow": {
      "r": 0,
      "g": 255,
      "b": 62,
      "a": 255
    },
    "graphHeatMid": {
      "r": 255,
      "g": 204,
      "b": 89,
      "a": 255
    },
    "graphHeatHigh": {
      "r": 255,
      "g": 67,
      "b": 67,
      "a": 255
    },
    "outlineThickness": 1,
    "windowOutlineThickness": 1,
    "graphPadding": 0,
    "bottomShineStrength": 0,
    "flatStripesInverted": false,
    "tempBandDisableOpacity": 0.5,
    "listGradientStyle": 0,
    "listGradientStrength": 0.4,
    "listGradientFadeStart": 0.4,
    "simpleListGradientStyle": 2,
    "simpleListGradientStrength": 1,
    "presetGradientStyle": 2,
    "presetGradientStrength": 0.5,
    "presetGradientFadeStart": 0.45,
    "tabGradientStyle": 3,
    "tabGradientStrength": 0.5,
    "tabGradientFadeStart": 0.5
  },
  "fonts": {
    "body": {
      "family": "Noto Sans",
      "file": "NotoSans-Black.ttf",
      "sizePt": 18,
      "bold": false,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    },
    "small": {
      "family": "Noto Sans",
      "file": "NotoSans-SemiBold.ttf",
      "sizePt": 17,
      "bold": true,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    },
    "header": {
      "family": "Noto Sans",
      "file": "NotoSans-Bold.ttf",
      "sizePt": 22,
      "bold": true,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    },
    "large": {
      "family": "Noto Sans",
      "file": "NotoSans-VariableFont_wdth,wght.ttf",
      "sizePt": 22,
      "bold": false,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    },
    "tab": {
      "family": "Noto Sans",
      "file": "NotoSans-Bold.ttf",
      "sizePt": 22,
      "bold": true,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    },
    "sectionHeader": {
      "family": "Noto Sans",
      "file": "NotoSans-Bold.ttf",
      "sizePt": 16,
      "bold": true,
      "italic": false,
      "color": {
        "r": 182,
        "g": 182,
        "b": 182,
        "a": 255
      }
    },
    "listItem": {
      "family": "Noto Sans",
      "file": "NotoSans-Bold.ttf",
      "sizePt": 17,
      "bold": true,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    },
    "listMeta": {
      "family": "Cascadia Code",
      "file": "CascadiaCode.ttf",
      "sizePt": 14,
      "bold": false,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    },
    "button": {
      "family": "Noto Sans",
      "file": "NotoSans-SemiBold.ttf",
      "sizePt": 15,
      "bold": true,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    },
    "graphLabel": {
      "family": "Noto Sans",
      "file": "NotoSans-Bold.ttf",
      "sizePt": 26,
      "bold": true,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    },
    "graphAxis": {
      "family": "Cascadia Code",
      "file": "CascadiaCode.ttf",
      "sizePt": 20,
      "bold": false,
      "italic": false,
      "color": {
        "r": 255,
        "g": 255,
        "b": 255,
        "a": 255
      }
    },
    "graphAxisTitle": {
      "family": "Cascadia Code",
      "file": "CascadiaCode.ttf",
      "sizePt": 18,
      "bold": false,
      "italic": false,
      "color": {
        "r": 255,
        "g": 255,
        "b": 255,
        "a": 255
      }
    },
    "control": {
      "family": "Noto Sans",
      "file": "NotoSans-SemiBold.ttf",
      "sizePt": 16,
      "bold": true,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    },
    "windowTitle": {
      "family": "Noto Sans",
      "file": "NotoSans-Bold.ttf",
      "sizePt": 22,
      "bold": true,
      "italic": false,
      "color": {
        "r": 0,
        "g": 0,
        "b": 0,
        "a": 0
      }
    }
  },
  "graphLines": {
    "measurementLineWidth": 5,
    "measurementLineOpacity": 1,
    "targetLineWidth": 5,
    "targetLineOpacity": 0.5,
    "compensatedLineWidth": 5,
    "compensatedLineOpacity": 1,
    "compensatedHoverDash": 12,
    "compensatedHoverGap": 10,
    "bandCurveThickness": 3,
    "bandCurveOpacity": 0.5,
    "bandCurveFade": 1,
    "bandDotSize": 8,
    "bandDotFillOpacity": 0.6,
    "bandDotOutlineOpacity": 1,
    "bandDotOutlineThickness": 2,
    "tracerSize": 8,
    "tracerFillOpacity": 0.6,
    "tracerOutlineOpacity": 1,
    "tracerOutlineThickness": 2
  }
}
)json";
    return kText;
}

std::string_view defaultGraphDisplayText() {
    static constexpr std::string_view kText = R"json({
  "version": 5,
  "diffuseField": false,
  "rigCompensation": false,
  "normalize": {
    "enabled": false,
    "hz": 1000
  },
  "legend": {
    "enabled": true,
    "corner": 2,
    "inset": 12
  },
  "frequencyAxis": {
    "activePreset": -1,
    "presets": [],
    "labels": [
      {
        "hz": 20,
        "lineWidth": 2,
        "enabled": true
      },
      {
        "hz": 50,
        "lineWidth": 2,
        "enabled": true
      },
      {
        "hz": 80,
        "lineWidth": 1,
        "enabled": true
      },
      {
        "hz": 100,
        "lineWidth": 2,
        "enabled": true
      },
      {
        "hz": 150,
        "lineWidth": 1,
        "enabled": true
      },
      {
        "hz": 200,
        "lineWidth": 2,
        "enabled": true
      },
      {
        "hz": 500,
        "lineWidth": 2,
        "enabled": true
      },
      {
        "hz": 800,
        "lineWidth": 1,
        "enabled": true
      },
      {
        "hz": 1000,
        "lineWidth": 1,
        "enabled": true
      },
      {
        "hz": 2000,
        "lineWidth": 2,
        "enabled": true
      },
      {
        "hz": 3000,
        "lineWidth": 1,
        "enabled": true
      },
      {
        "hz": 5000,
        "lineWidth": 2,
        "enabled": true
      },
      {
        "hz": 6000,
        "lineWidth": 1,
        "enabled": true
      },
      {
        "hz": 7500,
        "lineWidth": 1,
        "enabled": true
      },
      {
        "hz": 8000,
        "lineWidth": 2,
        "enabled": true
      },
      {
        "hz": 10000,
        "lineWidth": 2,
        "enabled": true
      },
      {
        "hz": 13000,
        "lineWidth": 2,
        "enabled": true
      },
      {
        "hz": 14000,
        "lineWidth": 1,
        "enabled": true
      },
      {
        "hz": 16000,
        "lineWidth": 1,
        "enabled": true
      },
      {
        "hz": 20000,
        "lineWidth": 2,
        "enabled": true
      }
    ]
  },
  "labels": {
    "activePreset": 0,
    "opacity": 0.5,
    "reducedMode": true,
    "regions": [
      {
        "label": "Subbass",
        "minHz": 20,
        "maxHz": 80,
        "color": {
          "r": 190,
          "g": 25,
          "b": 35,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Bass",
        "minHz": 80,
        "maxHz": 150,
        "color": {
          "r": 185,
          "g": 65,
          "b": 65,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Midbass",
        "minHz": 150,
        "maxHz": 300,
        "color": {
          "r": 170,
          "g": 155,
          "b": 65,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Mids",
        "minHz": 300,
        "maxHz": 1200,
        "color": {
          "r": 45,
          "g": 95,
          "b": 180,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Front",
        "minHz": 1200,
        "maxHz": 3200,
        "color": {
          "r": 20,
          "g": 170,
          "b": 195,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Space",
        "minHz": 3200,
        "maxHz": 5000,
        "color": {
          "r": 135,
          "g": 165,
          "b": 185,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Harsh",
        "minHz": 5100,
        "maxHz": 6700,
        "color": {
          "r": 75,
          "g": 85,
          "b": 190,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Front / Back",
        "minHz": 7000,
        "maxHz": 8200,
        "color": {
          "r": 30,
          "g": 75,
          "b": 190,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Tactility",
        "minHz": 9200,
        "maxHz": 11000,
        "color": {
          "r": 195,
          "g": 25,
          "b": 30,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Quality",
        "minHz": 11000,
        "maxHz": 13000,
        "color": {
          "r": 200,
          "g": 150,
          "b": 20,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Forward",
        "minHz": 13000,
        "maxHz": 15500,
        "color": {
          "r": 20,
          "g": 165,
          "b": 185,
          "a": 255
        },
        "visible": true
      },
      {
        "label": "Immersive",
        "minHz": 15500,
        "maxHz": 18000,
        "color": {
          "r": 65,
          "g": 75,
          "b": 180,
          "a": 255
        },
        "visible": true
      }
    ],
    "presets": [
      {
        "name": "Main",
        "opacity": 0.5,
        "reducedMode": true,
        "regions": [
          {
            "label": "Subbass",
            "minHz": 20,
            "maxHz": 80,
            "color": {
              "r": 190,
              "g": 25,
              "b": 35,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Bass",
            "minHz": 80,
            "maxHz": 150,
            "color": {
              "r": 185,
              "g": 65,
              "b": 65,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Midbass",
            "minHz": 150,
            "maxHz": 300,
            "color": {
              "r": 170,
              "g": 155,
              "b": 65,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Mids",
            "minHz": 300,
            "maxHz": 1200,
            "color": {
              "r": 45,
              "g": 95,
              "b": 180,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Front",
            "minHz": 1200,
            "maxHz": 3200,
            "color": {
              "r": 20,
              "g": 170,
              "b": 195,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Space",
            "minHz": 3200,
            "maxHz": 5000,
            "color": {
              "r": 135,
              "g": 165,
              "b": 185,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Harsh",
            "minHz": 5100,
            "maxHz": 6700,
            "color": {
              "r": 75,
              "g": 85,
              "b": 190,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Front / Back",
            "minHz": 7000,
            "maxHz": 8200,
            "color": {
              "r": 30,
              "g": 75,
              "b": 190,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Tactility",
            "minHz": 9200,
            "maxHz": 11000,
            "color": {
              "r": 195,
              "g": 25,
              "b": 30,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Quality",
            "minHz": 11000,
            "maxHz": 13000,
            "color": {
              "r": 200,
              "g": 150,
              "b": 20,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Forward",
            "minHz": 13000,
            "maxHz": 15500,
            "color": {
              "r": 20,
              "g": 165,
              "b": 185,
              "a": 255
            },
            "visible": true
          },
          {
            "label": "Immersive",
            "minHz": 15500,
            "maxHz": 18000,
            "color": {
              "r": 65,
              "g": 75,
              "b": 180,
              "a": 255
            },
            "visible": true
          }
        ]
      }
    ]
  }
}
)json";
    return kText;
}

std::string_view defaultSettingsText() {
    static constexpr std::string_view kText = R"json({
  "startTab": "measurements",
  "hardwareAcceleration": true,
  "automaticUpdates": true,
  "cursorFeedback": false,
  "general": {
    "showResourceTelemetry": true,
    "resourceTelemetryPollSeconds": 2
  },
  "animations": {
    "enabled": true,
    "tabSwitchEnabled": true,
    "tabSwitchSeconds": 0.28,
    "tabSwitchEasing": 2,
    "autoEQBandEnabled": true,
    "autoEQBandMoveSeconds": 0.9,
    "autoEQBandStagger": 0.4,
    "autoEQBandEasing": 1,
    "autoEQCompensationEnabled": true,
    "autoEQCompensationSeconds": 0.2,
    "autoEQCompensationFadeOutSeconds": 0.3,
    "autoEQCompensationEasing": 1
  },
  "tallomir": {
    "systemEqRuntimeTransitionEnabled": true,
    "systemEqRuntimeTransitionMs": 70
  },
  "equalizer": {
    "constraints": {
      "minHz": 20,
      "maxHz": 20000,
      "minDb": -100,
      "maxDb": 100
    }
  },
  "systemEq": {
    "allowClippingOnPreview": false
  }
}
)json";
    return kText;
}

}  // namespace zemb
