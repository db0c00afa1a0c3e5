#include "scripted_http_peer.h"
