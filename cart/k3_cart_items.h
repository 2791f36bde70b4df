// The cart item table: item 0 holds the working cart, the cart last loaded
// or saved, which run, reload and cstore take as their source. The table
// owns its carts.
#pragma once

struct ccart;

constexpr int KUVO3_CART_ITEMS = 4;
constexpr int KUVO3_CART_ITEM_NAME = 256;

struct ccartitem {
  char filename[KUVO3_CART_ITEM_NAME];
  ccart *cart;
};

extern ccartitem pitem[KUVO3_CART_ITEMS];
extern int pitem_count;

// The working cart; null before start-up made one.
inline ccart *k3_working_cart() { return pitem[0].cart; }
