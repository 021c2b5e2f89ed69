// Every definition of the Tarnix SDK: interfaces with their ids and dispids, classes, ProgIDs,
// enumerations and result codes.
#pragma once

#include "tarnix/archive.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/direct.h"
#include "tarnix/enums.h"
#include "tarnix/io.h"
#include "tarnix/log.h"
#include "tarnix/media.h"
#include "tarnix/mediadb.h"
#include "tarnix/playback.h"
#include "tarnix/plugin.h"
#include "tarnix/replay.h"
#include "tarnix/results.h"
#include "tarnix/samplebytes.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"
#include "tarnix/vca.h"
#include "tarnix/writer.h"

// Every interface of the SDK, X(Type, "{...}").
#define TNX_ALL_INTERFACES(X)      \
    TNX_ARCHIVE_INTERFACES(X)      \
    TNX_CAMEO_INTERFACES(X)        \
    TNX_CONNECTOR_INTERFACES(X)    \
    TNX_DEVICE_INTERFACES(X)       \
    TNX_DIRECT_INTERFACES(X)       \
    TNX_IO_INTERFACES(X)           \
    TNX_LOG_INTERFACES(X)          \
    TNX_MEDIA_INTERFACES(X)        \
    TNX_MEDIADB_INTERFACES(X)      \
    TNX_PLAYBACK_INTERFACES(X)     \
    TNX_PLUGIN_INTERFACES(X)       \
    TNX_REPLAY_INTERFACES(X)       \
    TNX_SAMPLE_BYTES_INTERFACES(X) \
    TNX_SEARCH_INTERFACES(X)       \
    TNX_TIME64_INTERFACES(X)       \
    TNX_VCA_INTERFACES(X)          \
    TNX_WRITER_INTERFACES(X)
