#pragma once

#include "command_table.h"
#include "download_store.h"

namespace skarvo::host {

// Registers the commands that save a received file into `store`, chunk by chunk:
//   download_begin  {name, size}  -> {"id", "part_path"}
//   download_append {id, data}    -> null       (data: the bytes in Base64)
//   download_finish {id}          -> {"path", "name"}
//   download_abort  {id}          -> null
void add_download_commands(CommandTable& table, DownloadStore& store);

}  // namespace skarvo::host
