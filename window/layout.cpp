#include "window/layout.h"

#include <algorithm>

#include "package/roles.h"
#include "window/controls.h"
#include "window/templates.h"

namespace layout {
namespace {

using enum Action;

// Voice only: the voice label and bar move up where the firmware pair stands, the rest goes.
constexpr Step kVoice[] = {
    {ShrinkWindow, 0},         {Move, ids::kVoiceLabel, 488, 20}, {Move, ids::kVoiceBar, 510, 17},
    {Hide, ids::kFirmwareBar}, {Hide, ids::kDatabaseBar},         {Hide, ids::kFirmwareLabel},
    {Show, ids::kVoiceLabel},  {Hide, ids::kDatabaseLabel},
};

// Firmware and database: both pairs stacked; the database label is 17 high where the firmware
// label has 20.
constexpr Step kFirmwareDatabase[] = {
    {Move, ids::kFirmwareLabel, 488, 20},
    {Move, ids::kFirmwareBar, 510, 17},
    {Move, ids::kDatabaseLabel, 532, 17},
    {Move, ids::kDatabaseBar, 554, 17},
    {Hide, ids::kVoiceBar},
    {Show, ids::kFirmwareLabel},
    {Hide, ids::kVoiceLabel},
    {Show, ids::kDatabaseLabel},
};

// Everything: the template's places stay.
constexpr Step kAll[] = {
    {Show, ids::kFirmwareLabel},
    {Show, ids::kVoiceLabel},
    {Show, ids::kDatabaseLabel},
};

}  // namespace

std::span<const Step> StepsForMode(int32_t mode) {
    switch (mode) {
        case package::kModeVoice:
            return kVoice;
        case package::kModeFwDb:
            return kFirmwareDatabase;
        case package::kModeAll:
            return kAll;
        default:
            return {};
    }
}

int MulDiv(int a, int b, int c) {
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t half = c / 2 < 0 ? -(c / 2) : c / 2;
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = (product < 0 ? -product : product) + half;
    const int64_t divisor = c < 0 ? -c : c;
    const int64_t quotient = magnitude / divisor;
    return static_cast<int>(negative ? -quotient : quotient);
}

int ScalePixels(int pixels, int dpi) {
    if (dpi <= 0 || dpi == kBaseDpi) return pixels;
    return MulDiv(pixels, dpi, kBaseDpi);
}

HostRect MovePlace(const Step& step, int clientWidth, HostDpi dpi) {
    const int left = ScalePixels(kMarginLeft, dpi.x);
    const int right = ScalePixels(kMarginRight, dpi.x);
    return {left, ScalePixels(step.y, dpi.y), clientWidth - left - right,
            ScalePixels(step.height, dpi.y)};
}

int WindowShrink(HostDpi dpi) {
    return ScalePixels(kWindowShrink, dpi.y);
}

Margins TemplateMargins(const std::function<HostRect(const HostRect&)>& toPixels) {
    const templates::Dialog& dialog = templates::kMainDialog;
    int right = 0, bottom = 0;
    for (int i = 0; i < dialog.controlCount; ++i) {
        const templates::Control& c = dialog.controls[i];
        right = std::max(right, c.x + c.width);
        bottom = std::max(bottom, c.y + c.height);
    }
    // Mapped as one rectangle from the controls' far edges to the dialog's far edges, so that
    // the pixels are those of the laid-out template, with the host's own rounding of each edge.
    const HostRect gap = toPixels({right, bottom, dialog.width - right, dialog.height - bottom});
    return {gap.width, gap.height};
}

Size ClientSizeToFit(Size client, std::span<const HostRect> visible, Margins margins) {
    int right = 0, bottom = 0;
    for (const HostRect& r : visible) {
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    Size fit = client;
    if (right > client.width) fit.width = right + margins.right;
    if (bottom > client.height) fit.height = bottom + margins.bottom;
    return fit;
}

}  // namespace layout
