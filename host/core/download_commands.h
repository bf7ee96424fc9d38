#pragma once

#include <optional>
#include <string_view>

#include "command_dispatch.h"
#include "download_store.h"

namespace skarvo::host {

// The commands that save a received file into `store`, chunk by chunk:
//   download_begin  {name, size}  -> {"id", "part_path"}
//   download_append {id, data}    -> null       (data: the bytes in Base64)
//   download_finish {id}          -> {"path", "name"}
//   download_abort  {id}          -> null
// nullopt: `name` is none of them.
std::optional<CommandReply> dispatch_download_command(DownloadStore& store, std::string_view name,
                                                      std::string_view args_json);

}  // namespace skarvo::host
