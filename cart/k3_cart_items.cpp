/*
 * Storage for the cart item table and the count of its entries.
 */
#include "cart/k3_cart_items.h"

ccartitem pitem[KUVO3_CART_ITEMS];
int pitem_count;
