#pragma once

#include "TestHelpers.h"
#include "plugin/PluginProcessor.h"

namespace tavik::test
{

/** Sets "Preview Gain" as a host would. */
inline void setGain (TavikAudioProcessor& processor, float gain)
{
    auto* parameter = processor.parameters.getParameter ("previewGain");
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (gain));
}

} // namespace tavik::test
