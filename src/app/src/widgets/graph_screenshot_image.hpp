// Graph screenshots as pictures: the composition of a captured graph for an image of a chosen
// size and style (title, padding, grid, regions, highlights, band curves, the prepared curves,
// legend, axis values and border) and its offscreen rendering with fonts and scale of the image,
// plus saving the picture as a PNG file. UI thread only.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "graph/capture_curves.hpp"
#include "graph/eq_graph.hpp"
#include "graph/graph_capture_validation.hpp"
#include "ui/theme.hpp"
#include "ui/ui_image.hpp"

namespace zemb::widgets {

// The filled screenshot highlights over the plot, cut at its edges.
void drawCaptureHighlights(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                           std::span<const GraphCaptureHighlight> highlights);

// Draws one screenshot into the current window (image pixels from its corner) and returns the plot's
// layout; throws std::runtime_error when the image leaves too little room for the plot.
EQGraphLayout composeGraph(const Theme& theme, const GraphCaptureSource& source, const GraphCaptureSettings& settings,
                           GraphCapturePrepared& prepared);

// The theme of an image: scaled, and recoloured for a light or dark background (0 keeps the theme).
Theme graphScreenshotTheme(const Theme& theme, const GraphCaptureSettings& settings);

// Renders the screenshot at the settings' size. False with a sentence in `error` (image and layout
// untouched); the process-wide fonts, interface scale and highlighted font role are as before.
bool renderGraphScreenshotImage(const Theme& theme, const GraphCaptureSource& source,
                                const GraphCaptureSettings& settings, GraphCapturePrepared& prepared, UiImage& image,
                                std::string& error, EQGraphLayout* layoutOut = nullptr);

// Encodes the picture and writes it atomically over `path`.
bool saveGraphScreenshotPng(const UiImage& image, const std::filesystem::path& path, std::string& error);

}  // namespace zemb::widgets
