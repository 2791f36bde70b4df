// The media extras plug into the layers below them: archive codecs and pod
// destroyers into the framework, the XM player into the mixer.
#include "extras/vusk_extras.h"

#include "extras/anim/vusk_anim.h"
#include "extras/model/vusk_model.h"
#include "extras/synth/vusk_synth.h"
#include "extras/voxel/vusk_voxmap.h"
#include "extras/xm/vusk_xm.h"

void vusk_extras_attach() {
  vusk_voxmap_attach();
  vusk_model_attach();
  vusk_anim_attach();
  vusk_synth_attach();
  vusk_xm_attach();
}
