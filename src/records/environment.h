// Which Plex environment a call goes to: the test one or production. The bridge carries it as a boolean
// (true for production), which records/json_codec.h decodes into this.
#pragma once

namespace qv {

enum class Environment { kTest, kProduction };

}  // namespace qv
