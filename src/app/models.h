// Models: one store per table, all bound to the one shared database handle, and the two holders of the
// custom-field interface (no database use).
#pragma once

#include "customfields/holders.h"
#include "store/credential_store.h"
#include "store/datasource_store.h"
#include "store/pcn_datasource_store.h"
#include "store/routine_sequence_store.h"
#include "store/routine_store.h"

namespace qv {

struct Models {
  CredentialStore Credentails;
  DataSourceStore DataSource;
  PCNDataSourceStore PCNDataSource;
  RoutineStore Routines;
  RoutineSequenceStore RoutineSequence;
  FieldDefinitionHolder FieldDefintions;
  StandardObjectHolder StandardObject;
};

}  // namespace qv
