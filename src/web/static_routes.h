#pragma once
// Serves the embedded browser application on the main router: the files
// under /assets/ as they are, and the page shell for every other GET path
// (the application routes on the client side).

#include "net/router.h"

namespace kelvra::web {

void RegisterStaticRoutes(net::Router& router);

}  // namespace kelvra::web
