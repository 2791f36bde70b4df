// The time a test gives the player's host loop to answer a quit signal where
// the player is meant to end cleanly: far beyond any slow frame of a busy
// host, so that only a player that never answers meets the watchdog, and
// still well inside a test program's time limit.
#pragma once

namespace k3test {

constexpr unsigned busy_host_quit_answer_seconds = 300;

}  // namespace k3test
