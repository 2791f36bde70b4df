/*
 * Keeps the run chain as a stack in pstate.run_chain. Adding pushes a copy of a filename, a label
 * and the current parameter string, and the getters read the top entry. A pending top entry is
 * either dropped (cancel) or kept (confirm). follow_current_breadcrumb loads the top entry's cart,
 * queues a run with its saved parameter, then pops the entry.
 */
#include "console/exec/k3_run_chain.h"

#include <cstdio>
#include <cstring>

#include "console/cstate.h"
#include "console/k3_console_hooks.h"

namespace {

template <size_t N>
void copy_cut(char (&dst)[N], const char *src) {
  // snprintf cuts the text to N-1 characters and always terminates it; a null source is stored as
  // an empty string.
  std::snprintf(dst, N, "%s", src ? src : "");
}

crunchainitem *top() {
  return pstate.run_chain.count > 0 ? &pstate.run_chain.items[pstate.run_chain.count - 1] : nullptr;
}

}  // namespace

void add_run_chain_item(const char *filename, const char *label, int pending) {
  // Once count reaches K3_RUN_CHAIN_MAX, a new entry is silently dropped.
  if (pstate.run_chain.count > K3_RUN_CHAIN_MAX - 1) return;
  crunchainitem &e = pstate.run_chain.items[pstate.run_chain.count];
  copy_cut(e.filename, filename);
  copy_cut(e.label, label);
  copy_cut(e.param, pstate.cart_data.param_current);
  e.pending = pending;
  pstate.run_chain.count++;
}

void reset_run_chain() { pstate.run_chain.count = 0; }

void pop_run_chain() {
  if (pstate.run_chain.count > 0) pstate.run_chain.count--;
}

const char *get_run_chain_label() { return top() ? top()->label : nullptr; }
const char *get_run_chain_filename() { return top() ? top()->filename : nullptr; }
const char *get_run_chain_param_str() { return top() ? top()->param : nullptr; }

void run_chain_cancel_pending() {
  // Only a top entry that is still pending is removed; a confirmed one stays.
  if (top() && top()->pending) pop_run_chain();
}

void run_chain_confirm_pending() {
  if (top()) top()->pending = 0;
}

void follow_current_breadcrumb() {
  crunchainitem *e = top();
  if (!e) return;
  if (k3_console_hooks.exec.load_working_cart) k3_console_hooks.exec.load_working_cart(e->filename);
  pstate.run.pending_action = K3_ACTION_RUN;
  copy_cut(pstate.cart_data.param_next, e->param);
  pop_run_chain();
  pstate.run.disk_counter = 20;
  if (k3_console_hooks.exec.close_pause_menu) k3_console_hooks.exec.close_pause_menu();
}
