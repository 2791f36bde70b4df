// Bulletin-board downloads: one at a time, on a worker thread that runs wget
// into a private file and then moves the shared state from running to done
// or failed; the frame loop polls that state (update_load_download) and
// enforces the time-out. Also the install commands that unpack the carts
// data.pod carries.
//
// Every lid is checked (is_valid_lid) before it becomes part of a path or an
// address, and every value put into a query is percent-encoded. Only http
// and https addresses are fetched.
#pragma once

#include <string>

// Download states (app.download_state).
enum {
  K3_DL_BACKGROUND = -1,  // running; the poller ignores it until it ends
  K3_DL_IDLE = 0,
  K3_DL_RUNNING = 1,
  K3_DL_DONE = 2,
  K3_DL_FAILED = 3,
};

// Download kinds.
enum {
  K3_DL_KIND_PAGE = 0,          // a list page or a cart (or an info file to act on)
  K3_DL_KIND_UPDATE_CHECK = 1,  // an info file that may offer a newer cart
};

// Load results that stat(107) reports after a download.
enum {
  K3_DL_RESULT_CACHED = 5,      // cart loaded from the cache after its info file
  K3_DL_RESULT_DOWNLOADED = 6,  // downloaded cart loaded
  K3_DL_RESULT_NOT_FOUND = -1,
  K3_DL_RESULT_NOT_FETCHED = -2,
  K3_DL_RESULT_NO_CONNECTION = -3,
  // -10 - r: a downloaded PNG cart failed to load for reason r.
};

// The request version and the platform letter sent with list and info
// requests.
constexpr const char *K3_BBS_VERSION = "000200";

// Percent-encodes every byte but letters, digits and "-._~".
std::string k3_url_encode(const char *value);
// The host setting as scheme + host ("https://" for a bare name), or empty
// when it names another scheme or holds characters no host has.
std::string k3_bbs_base_url();

// Starts fetching url into path unless a download is under way (any state
// but idle): state running, the kind kept, the start time now.
void download_file(const char *url, const char *path, int kind);
// Moves a running download to the background (state -1).
void download_to_background();
// The thread body: job is the download it owns.
int download_worker(void *job);
// A list page: start 0 to the per-user "bbs/temp_<name>.pip.png" (kept as
// "bbs/<name>.pip.png" once read), a later page to "bbs/temp_<name>__.pip.png"
// with no final path. request is the list's query text.
void download_list(const char *name, const char *request, int start);
// A cart by lid into its cache path; an unusable lid cancels with
// "download failed".
void download_bbs_cart(const char *lid);
// The cart address for a lid on host (scheme included), or "" for a lid
// shorter than 2 or not valid. One shared buffer.
const char *get_bbs_cart_url(const char *host, const char *lid);
// The info-file address for a lid (its version dropped), or "".
const char *get_bbs_nfo_url(const char *lid);
// The list-page address, or "" when the host setting is unusable.
std::string get_bbs_list_url(const char *request, int start);

// Stops waiting for the download: state idle, the worker released (it runs
// on and its result changes nothing), the message shown when given, load
// delay 0.
void cancel_download(const char *message);
// The cart runner's reset: state idle, the worker released; clear_result
// also clears the result stat(107) reports.
void reset_download_state(int clear_result);
// Refreshes app.download_state from the shared word and answers it.
int download_state_now();

// The poller: the frame loop calls it while the state is above 0.
void update_load_download();
// With a bulletin-board cart running: an info file naming another version
// of it sets the update-cart notice; 1 then.
int check_cart_update_nfo();

// Kept from the older browser; nothing calls them.
int check_bbs_file_ok(const char *path);
void dl_on_load();
void dl_on_error();
void update_fendle_download();
void fendle_update_cartridge_to_newer_version();

// install_demos() and install_games().
void install_demo_carts();
void install_preloaded_bbs_carts();
