// The run chain: the carts that a cart loaded with a way back (a breadcrumb
// label), newest on top, so that the pause menu and extcmd("go_back") can
// return to them.
#pragma once

#include "console/cstate.h"

// Adds an entry on top unless the chain is full.
void add_run_chain_item(const char *filename, const char *label, int pending);
void reset_run_chain();
void pop_run_chain();
// The top entry's fields, null when the chain is empty.
const char *get_run_chain_label();
const char *get_run_chain_filename();
const char *get_run_chain_param_str();
// Drops the top entry if its load is still pending.
void run_chain_cancel_pending();
void run_chain_confirm_pending();
// Loads the top entry's cart, asks for a run with its parameter string and
// drops the entry.
void follow_current_breadcrumb();
