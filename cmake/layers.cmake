# The layer table: every library of the build, the folder it is built from, the project libraries
# it may link (those below it) and the outside libraries it links. The build checks every
# target's links and include folders and every source's includes against it
# (cmake/Layering.cmake, cmake/layering/check_layers.py), and the folder table of docs/README.md
# is made from it (scripts/layers-table). Rows run from the bottom up: a row links only rows above
# it in this file. A folder holds the libraries of one layer: no folder may reach one that
# reaches back (the check counts a folder with those under it).

# ---- The Win32/COM-shaped layer on Qt and POSIX: one shared library per area ----
vantrel_layer(FOLDER platform/base LIBRARIES vt_base USES Qt6::Core Threads::Threads
  HOLDS "types, results, strings (BSTR), GUIDs, diagnostics, locations")
vantrel_layer(FOLDER platform/text LIBRARIES vt_text LINKS vt_base
  HOLDS "code pages, formatting, locale data")
vantrel_layer(FOLDER platform/time LIBRARIES vt_time LINKS vt_base vt_text
  HOLDS "system and OLE times, date texts, time zones")
vantrel_layer(FOLDER platform/thread LIBRARIES vt_thread LINKS vt_base
  HOLDS "handles, threads, synchronisation (the re-entrant lock pair), the owner-thread queue")
vantrel_layer(FOLDER platform/win32 LIBRARIES vt_win32 LINKS vt_base vt_thread USES Qt6::Core
  HOLDS "messages, message queues, hooks, windows' base, timers and the multimedia timer")
vantrel_layer(FOLDER platform/system LIBRARIES vt_system LINKS vt_base vt_text vt_time vt_thread
  USES Qt6::Core dl
  HOLDS "the registry store, profiles, file replacement and watching, modules, processes, the shell")
vantrel_layer(FOLDER platform/com LIBRARIES vt_com LINKS vt_base vt_text vt_time vt_thread vt_system
  USES dl
  HOLDS "COM activation, objects, smart pointers, variants, dispatch, connection points, storage, registration, servers")
vantrel_layer(FOLDER platform LIBRARIES vtplatform
  LINKS vt_base vt_text vt_time vt_thread vt_win32 vt_system vt_com
  HOLDS "all platform areas but the window layer, as one link")
vantrel_layer(FOLDER platform/ui LIBRARIES vt_ui
  LINKS vt_base vt_text vt_time vt_thread vt_win32 vt_system vt_com
  USES Qt6::Core Qt6::Gui Qt6::Widgets
  HOLDS "the window layer: Qt-backed windows, CWnd/CDialog/CFrameWnd with message maps, the drawing context, resources")
vantrel_layer(FOLDER platform/system/tests/module platform/com/tests/fixture
  LIBRARIES vt_system_test_module vt_com_fixture LINKS vt_com TEST
  HOLDS "modules the platform's tests load")

# ---- Outside libraries' stand-ins and clients ----
vantrel_layer(FOLDER outside/calendar LIBRARIES cal32d30 LINKS vt_ui vt_text USES Qt6::Core
  HOLDS "the calendar kit's stand-in: the month-grid control \"fpCalendar3230\", its entry points and notifications")
vantrel_layer(FOLDER outside/ptz-host/include LIBRARIES pddll_defs
  HOLDS "the PTZ host's plug-in interface (header-only)")
vantrel_layer(FOLDER outside/ptz-host LIBRARIES ptz_host LINKS pddll_defs USES dl
  HOLDS "the PTZ host stand-in: loading a plug-in by file name, a camera's context and parameters, the serial line (and the ptzhost program)")
vantrel_layer(FOLDER outside/vorpp4 LIBRARIES vorpp4 USES Qt6::Core
  HOLDS "the recording manager's remote-control client")
vantrel_layer(FOLDER outside/vorpp4/loopback LIBRARIES vorpp4_loopback LINKS vorpp4 USES Qt6::Core
  HOLDS "a recording manager on the loopback interface, for tests and benchmarks")
vantrel_layer(FOLDER outside/vorppmedia LIBRARIES vorppmedia USES OpenSSL::Crypto Threads::Threads
  HOLDS "the outside media library Halvik reaches recordings through: our RTSP/RTP client (replay client, track-range search)")
vantrel_layer(FOLDER outside/walpa2 LIBRARIES walpa2 USES Qt6::Core
  HOLDS "the VCA plug-in folder library: where the VCA plug-ins live, the search methods they offer")
vantrel_layer(FOLDER outside/tarnix/include LIBRARIES tarnix_defs LINKS vt_com vt_base
  HOLDS "the SDK's interfaces, ids, classes, results (header-only)")

# ---- The metadata codec and the plug-ins below the SDK stand-in ----
vantrel_layer(FOLDER vca LIBRARIES vca
  HOLDS "the codec of the recorded VCA metadata (ZLM) and of the VCA configuration blob, without Qt")
vantrel_layer(FOLDER vca/tests
  LIBRARIES pluginfake pluginalg_one pluginalg_two pluginalg_three pluginalg_ff pluginalg_fivea
            pluginalg_fiveb pluginalg_otherfamily pluginslots
  LINKS vca TEST
  HOLDS "VCA analysis plug-ins the tests load")
vantrel_layer(FOLDER outside/vca-plugins LIBRARIES pluginlinecross LINKS vca
  HOLDS "our VCA analysis plug-in: line crossing over the decoded object positions")
vantrel_layer(FOLDER records LIBRARIES quendar_records LINKS vt_base vt_text vt_time
  USES OpenSSL::Crypto Qt6::Core
  HOLDS "Quendar's archive records (GOV records, digests), also read by the SDK stand-in")

# ---- The SDK stand-in ----
vantrel_layer(FOLDER outside/tarnix/src LIBRARIES tarnix
  LINKS tarnix_defs vtplatform vt_ui vorppmedia quendar_records vca
  USES deflate swresample swscale avcodec avutil avformat Qt6::Multimedia
  HOLDS "the SDK stand-in's objects: connector, archive reader/writer, playback, decoding, search, log, the media-file writer")
vantrel_layer(FOLDER outside/tarnix/src LIBRARIES tarnix_internal LINKS tarnix
  HOLDS "the SDK stand-in with its internals, for its tests, test tooling and the .mp4 proxy")
vantrel_layer(FOLDER outside/tarnix/mp4 LIBRARIES tarnix_mp4_core LINKS tarnix_internal
  USES avformat avcodec avutil Qt6::Core
  HOLDS "the SDK's .mp4 device proxy")
vantrel_layer(FOLDER outside/tarnix/mp4 LIBRARIES mp4proxy LINKS tarnix_mp4_core
  HOLDS "the .mp4 device proxy's plug-in")

# ---- The viewer's runtime and toolkit ----
vantrel_layer(FOLDER common LIBRARIES vantrel_common
  LINKS vt_base vt_text vt_time vt_thread vt_win32 vt_system vt_com tarnix_defs
  USES Qt6::Core Qt6::Gui
  HOLDS "the viewer's runtime: ids, trace, time, threads and thread hooks, folders, help, beeper")
vantrel_layer(FOLDER ui/toolkit LIBRARIES vantrel_toolkit LINKS vt_ui vantrel_common vtplatform cal32d30
  USES Qt6::Core Qt6::Gui Qt6::Widgets
  HOLDS "the skinned toolkit: application, components, language module, skinned windows")
vantrel_layer(FOLDER ui/qthosted LIBRARIES vantrel_qthosted LINKS vantrel_toolkit vt_ui
  USES Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Platform
  HOLDS "Qt widgets hosted in windows of the window layer: edit, combo and list boxes, date-time editor, scroll bar, the file and folder browser")

# ---- The system model and device access ----
vantrel_layer(FOLDER view LIBRARIES vantrel_view LINKS vantrel_common
  HOLDS "the view value object (CTNXView behind ISDKView), below the model and the player")
vantrel_layer(FOLDER model LIBRARIES vantrel_model LINKS vantrel_common vantrel_view vt_system vorpp4
  USES Qt6::Core Qt6::Gui
  HOLDS "the system model: attribute store, model objects, settings, users, views, XML binding, the manager's configuration, sites, items and group trees, the tree filter")
vantrel_layer(FOLDER sdkaccess LIBRARIES vantrel_sdkaccess
  LINKS vantrel_model vantrel_common tarnix_defs vtplatform vt_ui vantrel_toolkit vorpp4
  USES Qt6::Core CURL::libcurl
  HOLDS "device and media-file access: the SDK event sinks, the device-type catalogue, the device connector and manager, the media-file manager, the capture server, the facade")
vantrel_layer(FOLDER mediadb LIBRARIES vantrel_mediadb
  LINKS vantrel_sdkaccess vantrel_toolkit vantrel_view vantrel_common tarnix_defs vtplatform vt_ui
  USES Qt6::Core
  HOLDS "recorded-media databases of devices and export files, the search queue, sessions and results, the authenticity check, the manager of a player's databases")
vantrel_layer(FOLDER sdkfamilies LIBRARIES vantrel_sdkfamilies
  LINKS vantrel_sdkaccess vantrel_mediadb vantrel_common tarnix_defs vtplatform
  USES Qt6::Core
  HOLDS "the device families: adapters of encoders and recorders with their media databases, inputs, outputs, contacts and relays")
vantrel_layer(FOLDER sdkvca LIBRARIES vantrel_sdkvca
  LINKS vantrel_sdkaccess vantrel_mediadb vantrel_view vantrel_toolkit walpa2 vantrel_common tarnix_defs vtplatform
  USES Qt6::Core
  HOLDS "VCA of the player's tiles: the manager with its presets, each tile's configuration, the recorded configurations' cache")

# ---- The player, export and timeline ----
vantrel_layer(FOLDER player LIBRARIES vantrel_player
  LINKS vantrel_view vantrel_mediadb vantrel_sdkaccess vantrel_model vantrel_common tarnix_defs vtplatform
        vantrel_toolkit vt_ui
  USES Qt6::Core
  HOLDS "the player window, its layouts, display and playback controllers, video tiles and their events, sequencers, the monitor-wall player")
vantrel_layer(FOLDER export LIBRARIES vantrel_export
  LINKS vantrel_sdkaccess vantrel_player vantrel_view vantrel_toolkit vantrel_model vantrel_common vt_ui vtplatform
        vantrel_qthosted
  USES Qt6::Core
  HOLDS "export and recording: the export-folder watcher, the recorder with its jobs and track writers, the export log, the copy of the player")
vantrel_layer(FOLDER export/dialogs LIBRARIES vantrel_export_dialogs
  LINKS vantrel_export vantrel_sdkaccess vantrel_mediadb vantrel_player vantrel_model vantrel_toolkit
        vantrel_qthosted vantrel_common vt_ui vtplatform tarnix_defs
  USES Qt6::Core Qt6::Gui
  HOLDS "the export dialog: time range, cameras, format and target become a job; its size estimate")
vantrel_layer(FOLDER timeline LIBRARIES vantrel_timeline
  LINKS vantrel_player vantrel_export_dialogs vantrel_mediadb vantrel_sdkaccess vantrel_model vantrel_common
        vantrel_toolkit vantrel_qthosted vt_ui vtplatform
  USES Qt6::Core Qt6::Gui
  HOLDS "the timeline's cache model (lines per camera with their marks, ranges, zoom, the search cycle) and the time ruler")

# ---- Plug-ins ----
vantrel_layer(FOLDER quendar/runtime LIBRARIES quendar_runtime
  LINKS quendar_records tarnix_defs vt_win32 vt_thread vt_com vt_text vt_base
  USES Qt6::Core
  HOLDS "Quendar's runtime: thread hooks, locks, logger, messages, times, URLs")
vantrel_layer(FOLDER quendar LIBRARIES quendar_core
  LINKS quendar_runtime quendar_records tarnix_defs vtplatform vca
  USES Qt6::Core
  HOLDS "Quendar's objects, with search/ and replay/")
vantrel_layer(FOLDER quendar LIBRARIES quendar LINKS quendar_core
  HOLDS "the Quendar plug-in: the archive's device proxy")
vantrel_layer(FOLDER ptz/common LIBRARIES ptz_common LINKS pddll_defs
  HOLDS "the parameter handling both PTZ plug-ins share")
vantrel_layer(FOLDER ptz/sperlo ptz/ockra LIBRARIES sperlo ockra LINKS ptz_common
  HOLDS "the serial PTZ protocol plug-ins of the PTZ host: Sperlo (speed dome) and Ockra (zoom camera)")
vantrel_layer(FOLDER branwel LIBRARIES branwel_defs LINKS vt_ui vt_com
  HOLDS "the tree control's interfaces (header-only), what a host takes of it")
vantrel_layer(FOLDER branwel LIBRARIES branwel_core LINKS branwel_defs vantrel_toolkit vt_ui vt_com vt_base
  USES Qt6::Widgets
  HOLDS "the tree control: control object, nodes, window, menus, drag and drop, scroll bars")
vantrel_layer(FOLDER branwel LIBRARIES branwel LINKS branwel_core
  HOLDS "the tree control plug-in Branwel, created by class id in a host window")
vantrel_layer(FOLDER halvik/qenlib halvik/kelta LIBRARIES halvik_runtime LINKS vt_system vt_base vt_thread vt_win32
  USES iniparser Threads::Threads
  HOLDS "Halvik's runtime: threads, locks, task manager, memory blocks, clocks, settings, logging, MD5, callback marshalling")
vantrel_layer(FOLDER halvik/rtp LIBRARIES halvik_rtp LINKS halvik_runtime
  HOLDS "Halvik's RTP and video payload depacketisers")
vantrel_layer(FOLDER halvik/zlm LIBRARIES halvik_zlm LINKS vca halvik_runtime
  HOLDS "Halvik's build of the ZLM decoder and the tag parser of metadata items")
vantrel_layer(FOLDER halvik/replay LIBRARIES halvik_replay
  LINKS halvik_rtp halvik_zlm halvik_runtime tarnix_defs vt_com vorppmedia
  HOLDS "the replay pipeline: media items, the data stream object, playback cursors and the cursor monitor")
vantrel_layer(FOLDER halvik LIBRARIES halvik LINKS halvik_replay halvik_rtp halvik_runtime halvik_zlm
  HOLDS "the replay proxy plug-in Halvik")
vantrel_layer(FOLDER halvik/rtpmux LIBRARIES halvik_rtpmux TEST USES avformat avcodec avutil
  HOLDS "FFmpeg's RTP muxer in-process, for Halvik's tests and benchmark")

# ---- The program ----
vantrel_layer(FOLDER viewer LIBRARIES vantrel_shell
  LINKS vantrel_export vantrel_export_dialogs vantrel_player vantrel_mediadb vantrel_sdkaccess vantrel_sdkvca
        vantrel_sdkfamilies vantrel_model vantrel_common vantrel_toolkit vantrel_qthosted vt_ui vtplatform
        vantrel_timeline branwel_defs
  USES Qt6::Widgets
  HOLDS "the viewer's shell: main frame, panels, dialogs, start-up and services (the program vantrel)")

# ---- Tools and test support ----
vantrel_layer(FOLDER tools/qztgen LIBRARIES qztgen_core LINKS tarnix quendar_records tarnix_internal vca
  USES avcodec avformat avutil
  HOLDS "qztgen, the test-archive generator: synthetic or existing H.264 video wrapped into GOV records")
vantrel_layer(FOLDER testsupport
  LIBRARIES vantrel_test_main vantrel_lsan_suppressions vantrel_testsupport
  LINKS vt_base vt_thread vt_win32 vt_system TEST USES GTest::gtest Qt6::Core
  HOLDS "what every test program shares: its main, message pumping, plug-in registration, test files, header-only fakes")
vantrel_layer(FOLDER testsupport LIBRARIES vantrel_gui_driver LINKS vantrel_testsupport vt_ui TEST
  USES GTest::gtest Qt6::Test Qt6::Widgets
  HOLDS "the GUI test driver: real input, pixels")
vantrel_layer(FOLDER testsupport LIBRARIES vantrel_kivapp_env LINKS vantrel_gui_driver vantrel_toolkit TEST
  HOLDS "the program's kind of application for the GUI tests of its windows")
vantrel_layer(FOLDER testsupport/sdk LIBRARIES vantrel_sdk_testkit LINKS vantrel_testsupport tarnix_internal TEST
  HOLDS "the SDK stand-in as the tests of the layers above it meet it: stub bases, simulated devices")
vantrel_layer(FOLDER testsupport/mediadb LIBRARIES vantrel_mediadb_testkit
  LINKS vantrel_testsupport vantrel_mediadb TEST
  HOLDS "scripted SDK media databases, sessions and tracks")
vantrel_layer(FOLDER testsupport/player LIBRARIES vantrel_player_testkit
  LINKS vantrel_testsupport vantrel_player vantrel_mediadb TEST
  HOLDS "generated archives played in real player windows")
vantrel_layer(FOLDER testsupport/timeline LIBRARIES vantrel_timeline_testkit
  LINKS vantrel_testsupport vantrel_timeline vantrel_mediadb TEST
  HOLDS "fakes of what the timeline asks of the system")
vantrel_layer(FOLDER bench/support LIBRARIES vantrel_bench_support TEST
  HOLDS "what the benchmarks share: ratios against outside tools, archive files")
