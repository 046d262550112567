/*
 * Each guard keeps the thread's previous observer and restores it, so nested guards must end in
 * reverse order.
 */
#include "workbook/observing_rows_read.h"

namespace qv {
namespace {

thread_local RowsReadObserver* current = nullptr;

}  // namespace

ObservingRowsRead::ObservingRowsRead(RowsReadObserver* observer) : before_(current) { current = observer; }

ObservingRowsRead::~ObservingRowsRead() { current = before_; }

RowsReadObserver* CurrentRowsReadObserver() { return current; }

}  // namespace qv
