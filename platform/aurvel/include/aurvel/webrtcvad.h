// The C entry points of WebRTC voice-activity detection and automatic gain
// control as libwebrtc-audio-processing 0.3 exports them. The library ships
// no header for them, so the prototypes follow its binary interface: both
// creators take no argument and return the instance, and the gain control's
// configuration is passed by value once the instance is initialised.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct WebRtcVadInst;

// Null when out of memory.
WebRtcVadInst* WebRtcVad_Create();
void WebRtcVad_Free(WebRtcVadInst* aInst);
// 0, or -1 for a null instance.
int WebRtcVad_Init(WebRtcVadInst* aInst);
// Aggressiveness 0 (least) to 3; -1 for another value or an uninitialised
// instance.
int WebRtcVad_set_mode(WebRtcVadInst* aInst, int aMode);
// 1 speech, 0 no speech, -1 for a bad rate, frame length or instance. At
// 8000 Hz a frame is 80, 160 or 240 samples.
int WebRtcVad_Process(WebRtcVadInst* aInst, int aSampleRate, const int16_t* aFrame,
                      size_t aFrameLength);

// Modes of WebRtcAgc_Init.
enum : int16_t
{
    KWebRtcAgcUnchanged = 0,
    KWebRtcAgcAdaptiveAnalog = 1,
    KWebRtcAgcAdaptiveDigital = 2,
    KWebRtcAgcFixedDigital = 3,
};

struct WebRtcAgcConfig
{
    int16_t targetLevelDbfs;   // 0 to 31 dB below full scale
    int16_t compressionGaindB; // 0 to 90
    uint8_t limiterEnable;     // 0 or 1
};

void* WebRtcAgc_Create();
void WebRtcAgc_Free(void* aInst);
// 0, or -1 for bad levels, mode or rate.
int WebRtcAgc_Init(void* aInst, int32_t aMinLevel, int32_t aMaxLevel, int16_t aMode,
                   uint32_t aSampleRate);
// 0, or -1 before Init or for values out of range.
int WebRtcAgc_set_config(void* aInst, WebRtcAgcConfig aConfig);
int WebRtcAgc_get_config(void* aInst, WebRtcAgcConfig* aConfig);
// Feeds the microphone signal of one 10 ms frame (80 samples at 8000 Hz).
int WebRtcAgc_AddMic(void* aInst, int16_t* const* aBands, size_t aBandCount, size_t aSamples);
// Gain-controls one 10 ms frame into aOut; the level to set the microphone
// to comes back in aOutMicLevel.
int WebRtcAgc_Process(void* aInst, const int16_t* const* aInBands, size_t aBandCount,
                      size_t aSamples, int16_t* const* aOutBands, int32_t aInMicLevel,
                      int32_t* aOutMicLevel, int16_t aEcho, uint8_t* aSaturationWarning);
}
