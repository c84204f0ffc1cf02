#include "window/layout.h"

#include "package/roles.h"
#include "window/controls.h"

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

}  // namespace layout
