#pragma once

#include "log/c_handle.h"

#include <openssl/evp.h>

// Owners of OpenSSL's key and digest-context handles.
using EvpPkeyPtr = CHandle<EVP_PKEY, EVP_PKEY_free>;
using EvpMdCtxPtr = CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
