// Audio Toolbox as this program uses it: the audio unit API, as Apple documents it.
#pragma once

#include <AudioUnit/AudioUnit.h>
