// A device's inputs and outputs: video inputs with their camera controllers, audio inputs and
// outputs, video outputs with their channels and layouts, contacts, relays and transcoder
// sessions, with the collections the device proxy hands out.
//
// Collections count with get_Count and give an item for a VARIANT number: video inputs, video
// outputs, channels and auxiliary commands are asked with VT_I2, audio inputs with VT_I4.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

// Declared by name only, since the methods below just pass pointers to it. Code that calls into a
// stream needs the full definition from media.h, and this header does not include it.
struct IDataStream;
struct IMediaSession;
// Declared ahead because IVideoInput hands it out before its definition further down.
struct ICameraController;

// Callers built against this header reach the methods by their place in the vtable, so reordering
// them or inserting one in the middle breaks such callers even when the dispids stay the same. The
// same holds for the other interfaces here.
struct IVideoInput : IDispatch {
    // The numbers late-bound callers pass to IDispatch::Invoke. They are a second contract beside
    // the vtable order: a method can be reached either way, and both have to stay stable.
    struct Dispid {
        static constexpr DISPID Name = 1;
        static constexpr DISPID Stream = 2;
        static constexpr DISPID CreateStream = 3;
        static constexpr DISPID CameraController = 4;
        static constexpr DISPID GetSignalState = 5;
        static constexpr DISPID GetMotionState = 6;
        static constexpr DISPID GetAlarmState = 7;
    };
    // Null when the device gives the input no name.
    virtual HRESULT get_Name(BSTR* pValue) = 0;
    // The input's shared live stream.
    virtual HRESULT get_Stream(IDataStream** ppStream) = 0;
    // A live stream of the caller's own.
    virtual HRESULT CreateStream(IDataStream** ppStream) = 0;
    // E_NOTIMPL: the camera cannot be steered.
    virtual HRESULT get_CameraController(ICameraController** ppController) = 0;
    // VARIANT_TRUE while the input has a picture.
    virtual HRESULT GetSignalState(VARIANT_BOOL* pValue) = 0;
    // This getter, GetSignalState and GetAlarmState let a caller poll singly the three values that
    // SignalStateChanged delivers together.
    virtual HRESULT GetMotionState(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT GetAlarmState(VARIANT_BOOL* pValue) = 0;

protected:
    // Protected and not virtual: an object cannot be deleted through the interface pointer, only
    // given up with Release, and the destructor takes no slot in the vtable, which would shift the
    // COM layout.
    ~IVideoInput() = default;
};

// SignalStateChanged(IDispatch* pSource, VARIANT_BOOL signal, VARIANT_BOOL motion, VARIANT_BOOL alarm)
struct _IVideoInputEvents : IDispatch {
    // The interface adds no methods of its own; a sink receives the event through Invoke. By the
    // IDispatch convention the arguments arrive last first: alarm is rgvarg[0], motion rgvarg[1],
    // signal rgvarg[2] and pSource rgvarg[3].
    struct Dispid {
        static constexpr DISPID SignalStateChanged = 1;
    };

protected:
    ~_IVideoInputEvents() = default;
};

// VideoInputStateChanged(IDispatch* pSource, LONG state)   (VideoInputStateEnum bits)
struct _IVideoInputStateEvents : IDispatch {
    struct Dispid {
        // The same number as SignalStateChanged. Dispids are unique only within one interface, so
        // a sink for both tells the events apart by the interface it was connected for, not by the
        // dispid.
        static constexpr DISPID VideoInputStateChanged = 1;
    };

protected:
    ~_IVideoInputStateEvents() = default;
};

// Unlike a video input, an audio input offers only get_Stream; this interface has no CreateStream
// for a private one.
struct IAudioInput : IDispatch {
    struct Dispid {
        static constexpr DISPID Name = 1;
        static constexpr DISPID Stream = 2;
    };
    virtual HRESULT get_Name(BSTR* pValue) = 0;
    virtual HRESULT get_Stream(IDataStream** ppStream) = 0;

protected:
    ~IAudioInput() = default;
};

struct IAudioOutput : IDispatch {
    struct Dispid {
        static constexpr DISPID Name = 1;
    };
    virtual HRESULT get_Name(BSTR* pValue) = 0;

protected:
    ~IAudioOutput() = default;
};

struct IAuxCommand : IDispatch {
    struct Dispid {
        static constexpr DISPID Activate = 1;
    };
    // One call for both directions: VARIANT_TRUE (-1) switches on and VARIANT_FALSE (0) off. Pass
    // these constants, because 1 is not VARIANT_TRUE and an exact comparison would miss it.
    virtual HRESULT Activate(VARIANT_BOOL on) = 0;

protected:
    ~IAuxCommand() = default;
};

struct IAuxCommands : IDispatch {
    struct Dispid {
        // DISPID_VALUE is 0 and marks the default member, so script can write commands(1) in place
        // of commands.Item(1). The vtable order is the other way round, with get_Count before
        // get_Item.
        static constexpr DISPID Item = DISPID_VALUE;
        static constexpr DISPID Count = 1;
    };
    virtual HRESULT get_Count(LONG* pCount) = 0;
    // The number goes in as VT_I2 although get_Count gives a LONG, so a loop over the count has to
    // narrow its counter to 16 bits and set iVal, not lVal.
    virtual HRESULT get_Item(VARIANT index, IAuxCommand** ppItem) = 0;

protected:
    ~IAuxCommands() = default;
};

// What a camera controller can do: -1 everything; other values are bit sets of the device.
struct ICameraCapabilities : IDispatch {
    struct Dispid {
        static constexpr DISPID Value = DISPID_VALUE;
    };
    // As a SHORT, -1 is 0xFFFF with every bit set, so a plain bit test also works for
    // "everything": -1 & 0x0004 gives 4. Widening to LONG keeps this through sign extension; going
    // through an unsigned 16-bit value loses the -1 comparison.
    virtual HRESULT get_Value(SHORT* pValue) = 0;

protected:
    ~ICameraCapabilities() = default;
};

// Speeds are signed: the sign gives the direction, 0 stops the movement.
struct ICameraController : IDispatch {
    struct Dispid {
        static constexpr DISPID SetController = 1;
        static constexpr DISPID IsControllable = 2;
        static constexpr DISPID PTZ = 3;
        static constexpr DISPID Iris = 4;
        static constexpr DISPID Focus = 5;
        static constexpr DISPID SetPreset = 6;
        static constexpr DISPID GotoPreset = 7;
        static constexpr DISPID AuxCommands = 8;
        static constexpr DISPID Capabilities = 9;
    };
    // The controller model by name ("Zolvo-Pivorn Zemtra", names containing "pelco", ...) and
    // its configuration text.
    virtual HRESULT SetController(BSTR model, BSTR config, LONG port) = 0;
    // A separate question from get_CameraController: that call tells whether there is a controller
    // object, this one is answered by the object itself. Test against VARIANT_FALSE, since true is
    // -1.
    virtual HRESULT get_IsControllable(VARIANT_BOOL* pValue) = 0;
    // mode: PtzModeEnum.
    virtual HRESULT PTZ(LONG pan, LONG tilt, LONG zoom, LONG mode) = 0;
    // A nonzero speed starts a movement that a later call with 0 stops, so a caller that starts
    // one on a button press has to send the 0 on release. Focus works the same way.
    virtual HRESULT Iris(LONG speed) = 0;
    virtual HRESULT Focus(LONG speed) = 0;
    virtual HRESULT SetPreset(LONG preset) = 0;
    virtual HRESULT GotoPreset(LONG preset) = 0;
    virtual HRESULT get_AuxCommands(IAuxCommands** ppCommands) = 0;
    virtual HRESULT get_Capabilities(ICameraCapabilities** ppCapabilities) = 0;

protected:
    ~ICameraController() = default;
};

// The controller's camera functions, switched by code (the program's "second" and "third"
// controller versions are this interface).
struct ICameraController2 : IDispatch {
    // This interface derives from IDispatch, not from ICameraController. A controller pointer must
    // not be cast to it; ask with QueryInterface and be ready for a controller that lacks it. Its
    // dispid 1 is SendCommand, while 1 on ICameraController is SetController.
    struct Dispid {
        static constexpr DISPID SendCommand = 1;
    };
    virtual HRESULT SendCommand(LONG code, CameraFunctionCommand command) = 0;

protected:
    ~ICameraController2() = default;
};

struct IDisplayLayout : IDispatch {
    struct Dispid {
        static constexpr DISPID Description = 1;
        static constexpr DISPID CameoCount = 2;
    };
    // "2x2", "1x1, 5 thumbs, Bottom Right", ...: the texts of the monitor-wall layout table.
    virtual HRESULT get_Description(BSTR* pValue) = 0;
    virtual HRESULT get_CameoCount(LONG* pValue) = 0;

protected:
    ~IDisplayLayout() = default;
};

// Obtained from IVideoOutput::GetDisplayConfiguration and handed back through
// SetDisplayConfiguration, which is the call that gives the output a changed configuration.
struct IDisplayConfiguration : IDispatch {
    struct Dispid {
        // One dispid serves both get_Layout and put_Layout; Invoke tells them apart by its
        // DISPATCH_PROPERTYGET and DISPATCH_PROPERTYPUT flags.
        static constexpr DISPID Layout = 1;
        // Put only, with the cameo number as an index before the value. The mapping cannot be read
        // back through this interface, so a caller that needs it later has to remember what it
        // set.
        static constexpr DISPID CameoMapping = 2;
    };
    virtual HRESULT get_Layout(IDisplayLayout** ppLayout) = 0;
    virtual HRESULT put_Layout(IDisplayLayout* pLayout) = 0;
    // Cameo (tile) number to channel number.
    virtual HRESULT put_CameoMapping(LONG cameo, LONG channel) = 0;

protected:
    ~IDisplayConfiguration() = default;
};

struct IVideoOutputChannel : IDispatch {
    struct Dispid {
        static constexpr DISPID MediaSession = 1;
        static constexpr DISPID Index = 2;
        static constexpr DISPID Disconnect = 3;
        static constexpr DISPID IsDecoder = 4;
        static constexpr DISPID ConnectTo = 5;
    };
    // The session the channel shows, null when none.
    virtual HRESULT get_MediaSession(IMediaSession** ppSession) = 0;
    // A SHORT, matching the channel collection's count and the VT_I2 number its get_Item is asked
    // with.
    virtual HRESULT get_Index(SHORT* pValue) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT get_IsDecoder(VARIANT_BOOL* pValue) = 0;
    // Returns only an HRESULT, not the session. The session is read with get_MediaSession, and the
    // Connection event also carries one.
    virtual HRESULT ConnectTo(IDataStream* pStream, AudioConnectFlags flags) = 0;

protected:
    ~IVideoOutputChannel() = default;
};

struct IVideoOutputChannels : IDispatch {
    struct Dispid {
        static constexpr DISPID Item = DISPID_VALUE;
        static constexpr DISPID Count = 1;
    };
    // A SHORT here, where the other collections count in a LONG. Passing the address of a LONG
    // through a cast would leave its upper 16 bits unwritten.
    virtual HRESULT get_Count(SHORT* pCount) = 0;
    virtual HRESULT get_Item(VARIANT index, IVideoOutputChannel** ppItem) = 0;

protected:
    ~IVideoOutputChannels() = default;
};

// By COM rules the caller owns what the getters return: it releases the interface pointers and
// destroys the layout array, and SafeArrayDestroy also releases the VT_DISPATCH elements.
struct IVideoOutput : IDispatch {
    struct Dispid {
        static constexpr DISPID Name = 1;
        static constexpr DISPID Channels = 2;
        static constexpr DISPID SupportedLayouts = 3;
        static constexpr DISPID GetDisplayConfiguration = 4;
        static constexpr DISPID SetDisplayConfiguration = 5;
    };
    virtual HRESULT get_Name(BSTR* pValue) = 0;
    virtual HRESULT get_Channels(IVideoOutputChannels** ppChannels) = 0;
    // A one-dimensional array of IDisplayLayout objects (VT_DISPATCH).
    virtual HRESULT get_SupportedLayouts(SAFEARRAY** ppLayouts) = 0;
    virtual HRESULT GetDisplayConfiguration(IDisplayConfiguration** ppConfiguration) = 0;
    virtual HRESULT SetDisplayConfiguration(IDisplayConfiguration* pConfiguration) = 0;

protected:
    ~IVideoOutput() = default;
};

// NameUpdated(BSTR name)
struct _IVideoOutputEvents : IDispatch {
    struct Dispid {
        // The event carries the new name but no source object. A sink shared by several outputs
        // cannot tell which one was renamed, so use one sink per output.
        static constexpr DISPID NameUpdated = 1;
    };

protected:
    ~_IVideoOutputEvents() = default;
};

// DisplayConfigurationChanged(IDispatch* pConfiguration, IDispatch* pOutput)
struct _IVideoOutputEvents2 : IDispatch {
    // The output comes second here, after the configuration, unlike SignalStateChanged or
    // StateChanged, where the source is first. With arguments stored last first, pOutput is
    // rgvarg[0] and pConfiguration rgvarg[1].
    struct Dispid {
        static constexpr DISPID DisplayConfigurationChanged = 1;
    };

protected:
    ~_IVideoOutputEvents2() = default;
};

// Connection(IDispatch* pSession); DisConnection(IDispatch* pSession, SHORT status)
struct _IVideoOutputChannelEvents : IDispatch {
    // Both events name the session, not the channel, so a sink has to know from its own connection
    // which channel fired. Only DisConnection has a second argument, the status, which shifts
    // pSession from rgvarg[0] to rgvarg[1].
    struct Dispid {
        static constexpr DISPID Connection = 1;
        static constexpr DISPID DisConnection = 2;
    };

protected:
    ~_IVideoOutputChannelEvents() = default;
};

// A contact.
struct IAlarmInput : IDispatch {
    struct Dispid {
        static constexpr DISPID Name = 1;
        static constexpr DISPID IsControllable = 2;
        static constexpr DISPID GetState = 3;
        static constexpr DISPID SetState = 4;
    };
    virtual HRESULT get_Name(BSTR* pValue) = 0;
    virtual HRESULT get_IsControllable(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT GetState(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT SetState(VARIANT_BOOL on) = 0;

protected:
    ~IAlarmInput() = default;
};

// StateChanged(IDispatch* pSource, VARIANT_BOOL on)
struct _IAlarmInputEvents : IDispatch {
    // Dispid and parameters are the same as in _IRelayEvents; only the interface id differs. One
    // handler can serve contacts and relays if it looks at pSource.
    struct Dispid {
        static constexpr DISPID StateChanged = 1;
    };

protected:
    ~_IAlarmInputEvents() = default;
};

// Laid out like IAlarmInput, but the second member is Enabled instead of IsControllable. The ids
// differ, so a pointer to one must not be used as the other.
struct IRelay : IDispatch {
    struct Dispid {
        static constexpr DISPID Name = 1;
        static constexpr DISPID Enabled = 2;
        static constexpr DISPID GetState = 3;
        static constexpr DISPID SetState = 4;
    };
    virtual HRESULT get_Name(BSTR* pValue) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT GetState(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT SetState(VARIANT_BOOL on) = 0;

protected:
    ~IRelay() = default;
};

// StateChanged(IDispatch* pSource, VARIANT_BOOL on)
struct _IRelayEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID StateChanged = 1;
    };

protected:
    ~_IRelayEvents() = default;
};

// The device's items; numbers count from 1.
struct IVideoInputs : IDispatch {
    struct Dispid {
        static constexpr DISPID Item = DISPID_VALUE;
        static constexpr DISPID Count = 1;
    };
    virtual HRESULT get_Count(LONG* pCount) = 0;
    // With a count of 4 the valid numbers are 1 to 4, so a loop runs from 1 up to and including
    // the count. The first input is asked with vt = VT_I2 and iVal = 1.
    virtual HRESULT get_Item(VARIANT index, IVideoInput** ppItem) = 0;

protected:
    ~IVideoInputs() = default;
};

struct IAudioInputs : IDispatch {
    struct Dispid {
        static constexpr DISPID Item = DISPID_VALUE;
        static constexpr DISPID Count = 1;
    };
    virtual HRESULT get_Count(LONG* pCount) = 0;
    // Asked with VT_I4, so the number goes into lVal; code copied from the video input loop has to
    // change both the type and the member.
    virtual HRESULT get_Item(VARIANT index, IAudioInput** ppItem) = 0;

protected:
    ~IAudioInputs() = default;
};

struct IRelays : IDispatch {
    struct Dispid {
        static constexpr DISPID Item = DISPID_VALUE;
        static constexpr DISPID Count = 1;
    };
    virtual HRESULT get_Count(LONG* pCount) = 0;
    virtual HRESULT get_Item(VARIANT index, IRelay** ppItem) = 0;

protected:
    ~IRelays() = default;
};

struct IAlarmInputs : IDispatch {
    struct Dispid {
        static constexpr DISPID Item = DISPID_VALUE;
        static constexpr DISPID Count = 1;
    };
    virtual HRESULT get_Count(LONG* pCount) = 0;
    virtual HRESULT get_Item(VARIANT index, IAlarmInput** ppItem) = 0;

protected:
    ~IAlarmInputs() = default;
};

struct IAudioOutputs : IDispatch {
    struct Dispid {
        static constexpr DISPID Item = DISPID_VALUE;
        static constexpr DISPID Count = 1;
    };
    virtual HRESULT get_Count(LONG* pCount) = 0;
    virtual HRESULT get_Item(VARIANT index, IAudioOutput** ppItem) = 0;

protected:
    ~IAudioOutputs() = default;
};

struct IVideoOutputs : IDispatch {
    struct Dispid {
        static constexpr DISPID Item = DISPID_VALUE;
        static constexpr DISPID Count = 1;
    };
    virtual HRESULT get_Count(LONG* pCount) = 0;
    // Asked with VT_I2 like the video inputs, although the count is a LONG.
    virtual HRESULT get_Item(VARIANT index, IVideoOutput** ppItem) = 0;

protected:
    ~IVideoOutputs() = default;
};

// Transcoding capacity of a transcoding device; E_NOTIMPL reads as unlimited (0x7FFFFFFF).
struct ITranscoderSessions : IDispatch {
    struct Dispid {
        static constexpr DISPID MaxSessions = 1;
        static constexpr DISPID AvailableSessions = 2;
    };
    // The value read for E_NOTIMPL, 0x7FFFFFFF, is the largest LONG, so a test such as "available
    // > 0" needs no special case. Adding to it overflows, so compare before summing capacities of
    // several devices.
    virtual HRESULT get_MaxSessions(LONG* pValue) = 0;
    virtual HRESULT get_AvailableSessions(LONG* pValue) = 0;

protected:
    ~ITranscoderSessions() = default;
};

// AvailabilityChanged(IDispatch* pSource)
struct _ITranscoderSessionsEvents : IDispatch {
    struct Dispid {
        // Carries only the source, not the new number; a sink asks get_AvailableSessions again to
        // learn it.
        static constexpr DISPID AvailabilityChanged = 1;
    };

protected:
    ~_ITranscoderSessionsEvents() = default;
};

} // namespace TNX

// Names are written with TNX:: because the list is expanded outside the namespace. Each line but
// the last needs its trailing backslash, and a remark inside the list must be a block comment,
// since a // comment would swallow the entries after it. A changed id makes QueryInterface fail
// against components built with the old one.
#define TNX_IO_INTERFACES(X)                                                     \
    X(TNX::IVideoInput, "{9D5B1023-2469-4AAA-8D9D-FCC4530FEFA3}")                \
    X(TNX::_IVideoInputEvents, "{5D62F131-2E11-4B84-B528-2FEF2F05AB09}")         \
    X(TNX::_IVideoInputStateEvents, "{5A22D0FA-20C4-4371-ABB0-C82592F3950F}")    \
    X(TNX::IAudioInput, "{A4CC886D-F6E3-431E-AD07-0EC39361BFA4}")                \
    X(TNX::IAudioOutput, "{BC52A4D5-0D2B-4CD5-B4CB-98F0A67527A2}")               \
    X(TNX::IAuxCommand, "{96C1EC36-F7C7-4939-B393-F484D89F1771}")                \
    X(TNX::IAuxCommands, "{542DE489-C40B-4054-9420-4B37FB0FFC1A}")               \
    X(TNX::ICameraCapabilities, "{0769CB5F-C3DD-4548-8706-3A817410B89A}")        \
    X(TNX::ICameraController, "{FDF3ADAC-918A-4650-99AC-EFFB3862D1CB}")          \
    X(TNX::ICameraController2, "{2903680B-4B1D-4DF1-A911-59E5677C5057}")         \
    X(TNX::IDisplayLayout, "{FB1838E0-FD56-4F01-8DAF-BEFDCA232A8D}")             \
    X(TNX::IDisplayConfiguration, "{02D58090-DDDA-495A-AF1A-B753A114B7B9}")      \
    X(TNX::IVideoOutputChannel, "{1B7C2362-D17A-4B59-A64B-2347EA6C9365}")        \
    X(TNX::IVideoOutputChannels, "{A6D8E125-17FF-4558-A357-A6204855386B}")       \
    X(TNX::IVideoOutput, "{CBA4525E-58BB-4149-93A6-9BD435FA2706}")               \
    X(TNX::_IVideoOutputEvents, "{3ED34221-983F-44CE-A0CE-6A0274360948}")        \
    X(TNX::_IVideoOutputEvents2, "{94965502-590E-43ED-BE5A-8158ED0E6498}")       \
    X(TNX::_IVideoOutputChannelEvents, "{7B329549-5423-4CEC-A043-58BBA8696F82}") \
    X(TNX::IAlarmInput, "{BD1605B4-46BD-48AC-A6F4-26C6BBE10BF8}")                \
    X(TNX::_IAlarmInputEvents, "{42470795-DF31-43A7-8D84-B4CD0867EDD0}")         \
    X(TNX::IRelay, "{6D6FA782-246D-4222-8C19-5E7E735049BD}")                     \
    X(TNX::_IRelayEvents, "{D7544F1E-24A4-43BD-A337-FF634B3AE96C}")              \
    X(TNX::IVideoInputs, "{BDE924B7-031E-42EE-B5FA-BF8A7DBB730C}")               \
    X(TNX::IAudioInputs, "{DDBCA71F-5995-4FFA-966A-0B5A978F7FAE}")               \
    X(TNX::IRelays, "{2E447396-85F5-4902-A31B-D66D4D381732}")                    \
    X(TNX::IAlarmInputs, "{AAC714C6-2E20-415D-9D57-D906280E336F}")               \
    X(TNX::IAudioOutputs, "{B59E8E07-9B8C-453D-AD2B-D7DA0A7C36C3}")              \
    X(TNX::IVideoOutputs, "{658E2945-F0A9-4957-B015-B2D80B83D1A5}")              \
    X(TNX::ITranscoderSessions, "{825A53D4-CD87-49D1-971D-30CCDAD033C0}")        \
    X(TNX::_ITranscoderSessionsEvents, "{7A70BC03-904B-406C-A078-D72852469A47}")
// Expands to one VT_DEFINE_IID per entry, which is what lets vt::uuidof<TNX::IVideoInput>() give
// an id. It has to follow the closing of namespace TNX, and needs no semicolon because the entry
// macro brings its own.
TNX_DEFINE_IDS(TNX_IO_INTERFACES)
