// The upload template of one data source: one column per input field, four header rows (name, type,
// required, nullable), saved where the user chooses.
#pragma once

#include <string>

#include "platform/error_or.h"
#include "platform/shell.h"
#include "records/datasource.h"

namespace qv {

// Reads only the data source's name and its input fields. Errors are the "CreateTemplateExcelFile: ..."
// texts; cancelling gives "CreateTemplateExcelFile: no file selected" and writes nothing.
Status CreateUploadTemplate(Shell* shell, const DataSource& data_source, std::string* saved_path = nullptr);

}  // namespace qv
