// Enumerations of the Tarnix SDK, with the values the system's callers and plug-ins rely on.
// Values the SDK's type library does not name are given names of ours; docs/tarnix-interfaces.md
// lists which.
#pragma once

#include "platform/base/types.h"

namespace TNX {

// Outcome of a connection, also the connection state of a device proxy and of a data stream.
enum ConnectResultEnum : LONG {
    creConnected = 0,
    creTimedOut = 1,
    creIncompatibleDevice = 2,
    creConnectionUnavailable = 3,
    creInvalidCredentials = 4,
    creConnectionFailure = 5,
    creConnectionTerminated = 6,
    creInitialized = 7,
    creConnectionLost = 8,
};

// Device type codes of the recorder families (1536..1541). Encoders, cameras, recording servers
// and managers report further plain codes (1..254, 258..527, 768, 769, 784) that have no names.
enum DeviceTypeEnum : LONG {
    dteTavikD = 1536,
    dteTavikA = 1537,
    dteTavikG = 1538,
    dteTavikB = 1539,
    dteTavikC = 1540,
    dteTavikE = 1541,
};

enum DeviceSubtypeEnum : LONG {
    dseTransmitter = 1,
};

enum AlarmStateEnum : LONG {
    aseNoAlarm = 1,
    aseAlarm = 2,
    aseUnacknowledgedAlarm = 3,
};

enum AuthenticityStateEnum : LONG {
    aseUnknown = 0,
    aseFailed = 1,
    aseSucceeded = 2,
};

// Device events, search filters and timeline rows. 3 and 11..17 exist without names; 20..24 lie
// beyond the type library and travel as plain numbers.
enum EventTypeEnum : LONG {
    eteContact = 1,
    eteRelay = 2,
    eteMotion = 4,
    eteSystem = 5,
    eteVideoRecorded = 6,
    eteAudioRecorded = 7,
    eteVideoLoss = 8,
    eteProtected = 9,
    eteOffline = 10,
    eteKind20 = 20,
    eteKind21 = 21,
    eteKind22 = 22,
    eteKind23 = 23,
    eteKind24 = 24,
};

// Search sessions of a media database; the two text searches lie beyond the type library.
enum SearchTypeEnum : LONG {
    steTimeline = 0,
    steContinuousTimeline = 1,
    steEvent = 2,
    steProtectedClip = 3,
    steTrack = 4,
    steVca = 5,
    steVcaConfig = 6,
    steDataSize = 7,
    steTrackWithRecording = 8,
    steTextCaseSensitive = 10000,
    steTextCaseInsensitive = 10001,
};

enum EventOrderingEnum : LONG {
    eoeUnordered = 2,
};

// Bits of IMediaDatabase::get_Capabilities; the restriction bits are unpublished.
enum MediaDatabaseCapabilitiesEnum : LONG {
    mdErase = 0x1,
    mdProtect = 0x2,
    mdUnprotect = 0x4,
    mdAuthenticate = 0x8,
    mdRestrict = 0x80,
    mdUnrestrict = 0x100,
};

enum MediaTypeEnum : LONG {
    mteNone = -1,
    mteUnknown = 0,
    mteVideo = 1,
    mteAudio = 2,
    mteZLM = 4,
};

// Coding of a data stream, of a frame's information and of an archive's media items.
enum CodingEnum : LONG {
    ceMPEG4 = 0,
    ceMPEG2 = 1,
    ceWavelet = 2,
    ceG711 = 3,
    ceG726 = 4,
    ceH264 = 5,
    ceJPEG = 6,
    ceMPEGAudio = 7,
    ceL16 = 8,
    ceAAC = 9,
};

// Coding reported by IOpenMediaItem::GetCoding of the replay plug-ins: the CodingEnum values
// 1..8, except that 0 is H.263 and MPEG-4 Part 2 has a value of its own.
enum MediaItemCodingEnum : LONG {
    micH263 = 0,
    micMPEG2 = 1,
    micWavelet = 2,
    micG711 = 3,
    micG726 = 4,
    micH264 = 5,
    micJPEG = 6,
    micMPEGAudio = 7,
    micL16 = 8,
    micMPEG4 = 0x100,
    micUnknown = 0xFFFF,
};

// Event bits of a media item (IOpenMediaItem::GetEventFlags) and of a frame's information.
enum MediaEventFlagsEnum : LONG {
    mefNoEvent = 0x1,
    mefAlarmInputAlarm = 0x2,
    mefData = 0x8,
    mefMotionAlarm = 0x10,
    mefVideoLoss = 0x100,
    mefAlarmInput = 0x100000,
    mefMotion = 0x200000,
    mefText = 0x400000,
    mefTextAlarm = 0x800000,
    mefFireAlarm = 0x2000000,
};

enum StreamingProtocolEnum : LONG {
    speUDP = 0,
    speTCP = 1,
    speDirect = 2,
    speTCPTranscoded = 3,
};

// Replay stream delivery: every item, or key items only while scrubbing.
enum PlaybackModeEnum : LONG {
    pmeComplete = 1,
    pmeScratching = 2,
};

// IOpenPlaybackCursor::SetFlags; MoveTo|MoveNext|MovePrevious together is the compatibility mode.
enum PlaybackCursorFlagsEnum : LONG {
    pcfMoveTo = 0x1,
    pcfMoveNext = 0x2,
    pcfMovePrevious = 0x4,
    pcfMoveExport = 0x10,
};

// Why a media-file writer stopped (_IMediaFileWriterEvents::RecordingStopped).
enum RecordingStoppedEnum : LONG {
    rseClientStoppedRecording = 0,
    rseStreamDisconnected = 1,
    rseClientDisconnectedDevice = 2,
    rseWriterReleased = 3,
    rseSizeLimitReached = 4,
    rseResumeNotAllowed = 5,
    rseEndTimeReached = 6,
    rseWritingError = 7,
};

// Container of IMediaFileWriter::put_FileFormat.
enum MediaFileFormatEnum : LONG {
    mffNative = 1,
    mffASF = 2,
    mffMP4 = 3,
};

// ICameo::put_OverlayMode.
enum OverlayModeEnum : LONG {
    omeOverlayIsOff = 0,
    omeWatermark = 1,
};

// ICameraController::PTZ modes.
enum PtzModeEnum : LONG {
    ptzNormalized = 1,
};

// ICameraController2::SendCommand.
enum CameraFunctionCommand : LONG {
    cfcOff = 0,
    cfcOn = 1,
    cfcShot = 2,
    cfcSet = 3,
};

// IVideoOutputChannel::ConnectTo.
enum AudioConnectFlags : LONG {
    acfNone = 0,
    acfIncludeAudio = 1,
};

// _IVideoInputStateEvents::VideoInputStateChanged bits. Any of the alarm group (0x13F) is an
// alarm; 0x400 and 0x800 are the extended states.
enum VideoInputStateEnum : LONG {
    visGlobalChange = 0x1,
    visTooBright = 0x2,
    visTooDark = 0x4,
    visTooNoisy = 0x8,
    visTooBlurry = 0x10,
    visReferenceCheck = 0x20,
    visVideoLoss = 0x40,
    visMotion = 0x80,
    visAlarm = 0x100,
    visExtendedState1 = 0x400,
    visExtendedState2 = 0x800,
};
inline constexpr LONG visAlarmGroup =
    visGlobalChange | visTooBright | visTooDark | visTooNoisy | visTooBlurry | visReferenceCheck | visAlarm;
static_assert(visAlarmGroup == 0x13F);

// _IVcaConfigEvents::StateChanged; 1, 3, 5, 6, 7 and 999 are transitional and unnamed.
enum VcaConfigStateEnum : LONG {
    vcsOff = 0,
    vcsInitialized = 2,
    vcsAttached = 4,
};

enum VcaDisplayModesEnum : LONG {
    vdmOff = 0,
    vdmRenderMetadata = 0xFF,
    vdmConfigure = 0xFF00,
    vdmAll = 0xFFFF,
};

// _ICameoEvents::MouseAction codes; the point is two 16-bit client coordinates, the wheel delta
// travels in the high word of the keys.
enum CameoMouseActionEnum : LONG {
    cmaLeftDown = 0,
    cmaLeftUp = 1,
    cmaLeftDoubleClick = 2,
    cmaRightDown = 3,
    cmaRightUp = 4,
    cmaRightDoubleClick = 5,
    cmaMove = 6,
    cmaWheel = 7,
    cmaMiddleDown = 8,
    cmaMiddleUp = 9,
    cmaMiddleDoubleClick = 10,
};

// _ICameoEvents::VideoStatus codes. With cvsFormatKnown the low 16 bits of the second parameter
// are 4 for a 4:3 picture; with cvsCapabilitiesKnown the first parameter is 1 (zoom control and
// camera controller) or 2 (dewarp control and camera controller).
enum CameoVideoStatusEnum : LONG {
    cvsPlaying = 1,
    cvsVideoStarted = 2,
    cvsFormatKnown = 8,
    cvsCapabilitiesKnown = 0x0B,
    cvsStopped = 0x1000,
};

} // namespace TNX

namespace TavikADirect {

// Archive writer of an exported archive and of family D recorders.
enum ArchiveWriterStatusEnum : LONG {
    awsInitialized = 0,
    awsEstimating = 1,
    awsRecording = 2,
    awsCompleted = 3,
    awsCancelled = 4,
    awsFailure = 5,
    awsDiskFull = 6,
    awsConnectionLost = 7,
};

enum VXLJobStatusEnum : LONG {
    VXLJobInitialized = 0,
    VXLJobRunning = 1,
    VXLJobCompleted = 2,
    VXLJobCancelled = 3,
    VXLJobError = 4,
};

// IVXLResponseData::get_ReturnCode.
enum VXLReturnCodeEnum : LONG {
    VXLSuccess = 1,
};

} // namespace TavikADirect

namespace TavikB {

using TavikADirect::ArchiveWriterStatusEnum;
using TavikADirect::awsCancelled;
using TavikADirect::awsCompleted;
using TavikADirect::awsConnectionLost;
using TavikADirect::awsDiskFull;
using TavikADirect::awsEstimating;
using TavikADirect::awsFailure;
using TavikADirect::awsInitialized;
using TavikADirect::awsRecording;

// TavikB::IArchiveWriter::put_Mode.
enum ArchiveWriterModeEnum : LONG {
    awmLive = 0,
    awmPlayback = 1,
};

} // namespace TavikB

// The program names the family D recorder's SDK types through its adapter namespace
// (TavikD::_IArchiveWriterEvents, TavikD::VXLSuccess); they are the ones above.
namespace TavikD {
using namespace ::TavikADirect;
} // namespace TavikD
