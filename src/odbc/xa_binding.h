// The front end's entries for the transaction layer (internal names only).
#pragma once
#include "xa/xa_frontend.h"

const XaFrontEnd* XaFrontEndEntries();
