// The carts that install_games() unpacks from data.pod item 6. The generator
// builds that archive from this same list, so the two cannot drift apart:
// archive item 0 is a short note, the carts follow from item 1 in list order.
#pragma once

struct k3_preloaded_cart {
  const char *lid;        // bulletin-board id, name and version
  const char *file_name;  // under the carts root's "games/"
  const char *title;
};

inline constexpr k3_preloaded_cart k3_preloaded_carts[] = {
    {"k3harvest-0", "harvest.k3", "star harvest"},
    {"k3snake-0", "snake.k3", "snake"},
    {"k3bricks-0", "bricks.k3", "bricks"},
};
inline constexpr int k3_preloaded_cart_count = sizeof k3_preloaded_carts / sizeof k3_preloaded_carts[0];

// The embedded carts, in data.pod order from item 3; the first is the head
// cart that the boot starts.
inline constexpr const char *k3_embedded_cart_files[] = {"harvest.k3", "snake.k3", "bricks.k3"};
inline constexpr int k3_embedded_cart_count = sizeof k3_embedded_cart_files / sizeof k3_embedded_cart_files[0];

// Position of the preloaded-carts archive in data.pod.
constexpr int K3_DATA_POD_GAMES_ITEM = 6;

// The carts that install_demos() writes under "demos/": name k is item k of
// data.pod item 3 when that item is an archive. Our item 3 is the head cart,
// so the command installs nothing.
inline constexpr const char *k3_demo_cart_files[] = {"harvest.k3", "snake.k3", "bricks.k3"};
inline constexpr int k3_demo_cart_count = sizeof k3_demo_cart_files / sizeof k3_demo_cart_files[0];
constexpr int K3_DATA_POD_DEMOS_ITEM = 3;
