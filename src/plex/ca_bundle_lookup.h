// The system's CA bundle as a source of trusted CAs that is read only when needed. OpenSSL 3 takes some
// 15 ms to parse the bundle's 150 certificates, most of it decoding their keys: paid at the first
// connection of every process when the bundle is read up front, though a connection needs one or two of
// them, and none when its chain ends at a CA the store holds already.
#pragma once

#include <openssl/x509_vfy.h>

#include <string>

namespace qv {

// Adds the bundle at `path` to `store` as a lookup: the first time the store is asked for a CA it holds
// none of by that name, the whole bundle is read into it (as X509_STORE_load_file would have read it), and
// the store looks again. The lookup comes after those already added, so a CA folder added before it is
// asked first. Returns the lookup (the store owns it), or null when `path` cannot be opened for reading.
X509_LOOKUP* AddCaBundleLookup(X509_STORE* store, const std::string& path);

// Reads the bundle into the store now, if it is not yet; false when it could not be read.
bool ReadCaBundleNow(X509_LOOKUP* lookup);

}  // namespace qv
