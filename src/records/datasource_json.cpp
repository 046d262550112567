/*
 * Describes the data-source records to the JSON codec, one table per record, with the macro lines
 * binding table to struct. DataSource and DataRow hold lists of DatasourceField, so a change to
 * that one table alters the elements of all six lists.
 */
#include "records/datasource_json.h"

namespace qv {

namespace {
// Only field_value is dropped when empty; a false flag or a zero column number is still written.
constexpr auto kDatasourceFieldFields = std::make_tuple(
    Field("column_number", &DatasourceField::ColumnNumber), Field("name", &DatasourceField::FieldName),
    Field("type", &DatasourceField::FieldType), Field("required", &DatasourceField::FieldRequirement),
    Field("nullable", &DatasourceField::FieldNullable),
    Field("field_value", &DatasourceField::FieldValue, kOmitWhenEmpty));

constexpr auto kDataSourceFields = std::make_tuple(
    Field("stored_data_source_id", &DataSource::DataSourceStoredID), Field("id", &DataSource::DataSourceID),
    Field("name", &DataSource::DataSourceName), Field("description", &DataSource::DataSourceDescription),
    Field("inputs", &DataSource::DataSourceInputFields), Field("outputs", &DataSource::DataSourceOutputFields),
    Field("columns", &DataSource::DataSourceColumnsFields));

constexpr auto kDataRowFields =
    std::make_tuple(Field("row_id", &DataRow::RowID), Field("inputs", &DataRow::Inputs),
                    Field("outputs", &DataRow::Outputs), Field("columns", &DataRow::Columns));

// The JSON name is datasource_id here, while DataSource uses id for its own DataSourceID, so the
// two tables cannot share names.
constexpr auto kPCNDataSourceFields = std::make_tuple(Field("pcn_data_source_id", &PCNDataSource::PCNDataSourceID),
                                                      Field("credential_id", &PCNDataSource::CredentialID),
                                                      Field("datasource_id", &PCNDataSource::DataSourceID));
}  // namespace

QV_DEFINE_JSON_RECORD(DatasourceField, kDatasourceFieldFields)
QV_DEFINE_JSON_RECORD(DataSource, kDataSourceFields)
QV_DEFINE_JSON_RECORD(DataRow, kDataRowFields)
QV_DEFINE_JSON_RECORD(PCNDataSource, kPCNDataSourceFields)

}  // namespace qv
