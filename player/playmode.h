// A player's play modes. Unscoped on int: the player's interfaces and its events carry the mode
// as a number, and these name it.
#pragma once

enum PlayMode : int {
    PlayModePauseOld = -1,
    PlayModeNone = 0,
    PlayModeNone1 = 1,
    PlayModePause = 2,
    PlayModeStepForward = 3,
    PlayModeStepBackward = 4,
    PlayModeForward = 5,
    PlayModeReverse = 6,
    // The shuttle takes these as forward and reverse play; the controller does nothing for them.
    PlayModeShuttleForward = 7,
    PlayModeShuttleReverse = 8,
};
