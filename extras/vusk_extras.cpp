// The media extras register their archive codecs, pod destroyers and the
// mixer's XM player from static initialisers, which run only when their
// object files are linked. Nothing in the console calls them, so every
// program linking the extras asks for this symbol (see CMakeLists.txt),
// which pulls each module in.
#include "extras/anim/vusk_anim.h"
#include "extras/model/vusk_model.h"
#include "extras/synth/vusk_synth.h"
#include "extras/voxel/vusk_voxmap.h"
#include "extras/xm/vusk_xm.h"

extern "C" {
extern void *const vusk_extras_linked[];
void *const vusk_extras_linked[] = {
    reinterpret_cast<void *>(&vusk_create_voxmap), reinterpret_cast<void *>(&vusk_create_model),
    reinterpret_cast<void *>(&vusk_create_anim),   reinterpret_cast<void *>(&vusk_create_synth),
    reinterpret_cast<void *>(&get_delta),
};
}
