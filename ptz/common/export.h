// The mark of a plug-in's entry points: the libraries are built with hidden visibility, so only
// these names leave them.
#pragma once

#define PDDLL_EXPORT extern "C" __attribute__((visibility("default")))
