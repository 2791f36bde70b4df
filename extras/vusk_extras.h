// The extras' part of the attach step.
#pragma once

// Registers every extras codec, destroyer and the XM player with the
// framework and the sound engine. The application's attach step calls it
// after the sound engine's.
void vusk_extras_attach();
