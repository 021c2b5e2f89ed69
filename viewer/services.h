// The program's makers of the facade's long-lived services: the player window of the player
// library, the two timeline windows, the audio player, the VCA manager, the export-folder watcher, the recorder that
// runs the timeline's exports, and the media-database managers. The viewer hosts no sequencer or commentator.
#pragma once

#include "sdkaccess/facade.h"

class CViewerServices : public IFacadeServices {
public:
    IMediaDatabaseManager* CreateMediaDatabaseManager(int kind) override;
    IFileManager* CreateFileManager() override;
    ICommentator* CreateCommentator() override;
    IRecorder* CreateRecorder() override;
    // index: the player number; value: the number of tiles the player may lay out.
    ISDKPlayer* CreatePlayer(const WindowPlacement& where, const PlayerColours& colours, int index, int value) override;
    ISDKAudioPlayer* CreateAudioPlayer() override;
    // wallValue: non-zero makes the window stand for a whole monitor.
    ISDKPlayer* CreateMonitorWallPlayer(const WindowPlacement& where, const PlayerColours& colours, int value,
                                        int wallValue) override;
    // Kind 0 the main timeline ("TNXTimelineWnd"), kind 1 the instant-playback timeline
    // ("Instant Playback Timeline", a tab stop), following the player; other kinds: null.
    ISDKTimeline* CreateTimeline(const WindowPlacement& where, int kind, ISDKPlayer* player) override;
    ISDKSequencer* CreateSequencer() override;
    ISDKMonitorWallSequencer* CreateMonitorWallSequencer() override;
    IVcaManager* CreateVcaManager() override;
};

// The services the program installs before the facade is first made.
CViewerServices& GetViewerServices();
