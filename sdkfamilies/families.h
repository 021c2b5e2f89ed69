// The device families the program serves: the adapters of encoders and recorders, their media
// databases and the objects of their video inputs, outputs, contacts and relays. The
// device layer finds them through the makers it is given; the program installs them once at
// start-up, before any device connects, and tests install them where they need them.
#pragma once

void InstallDeviceFamilies();
