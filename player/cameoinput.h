// What a tile asks of its live camera's video input (ISDKVideoInput) for camera control and
// image settings, in one place: the stream-mode query, the protocol letter and the enabled groups
// of the image settings are not (yet) part of ISDKVideoInput, so an input that knows them also
// answers ICameoInputExtras; one that does not is taken to handle no stream itself, to name no
// protocol and to let the control apply every group.
#pragma once

#include <QChar>

#include "sdkaccess/deviceio.h"

struct IVideoInputSettings;

// Groups of image settings an input lets the control apply.
inline constexpr int kImageGroupAdjustments = 0x001; // brightness, contrast and gamma
inline constexpr int kImageGroupSharpness = 0x100;

struct ICameoInputExtras {
    virtual ~ICameoInputExtras() = default;
    // Stream mode 1 (main), 2 (second) or 3 (preview): true when the input handles that stream
    // itself, and so answers camera commands for it.
    virtual bool HandlesStreamMode(int mode) = 0;
    // The camera's control protocol as one letter ("R", "M", ...); a null character when none.
    virtual QChar GetProtocolLetter() = 0;
    // The groups of the image settings the control applies (kImageGroup*), for the model's
    // stream switch.
    virtual int GetImageSettingsGroups(bool streamSwitch) = 0;
};

inline ICameoInputExtras* CameoInputExtras(ISDKVideoInput* input)
{
    return dynamic_cast<ICameoInputExtras*>(input);
}

inline bool InputHandlesStreamMode(ISDKVideoInput* input, int mode)
{
    ICameoInputExtras* extras = CameoInputExtras(input);
    return extras && extras->HandlesStreamMode(mode);
}

inline QChar InputProtocolLetter(ISDKVideoInput* input)
{
    ICameoInputExtras* extras = CameoInputExtras(input);
    return extras ? extras->GetProtocolLetter() : QChar();
}

inline int InputImageSettingsGroups(ISDKVideoInput* input, bool streamSwitch)
{
    ICameoInputExtras* extras = CameoInputExtras(input);
    return extras ? extras->GetImageSettingsGroups(streamSwitch) : kImageGroupAdjustments | kImageGroupSharpness;
}
