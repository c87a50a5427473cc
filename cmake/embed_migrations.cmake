# Writes a C++ source holding every migrations/NNN_*.sql as a string constant.
# Called with -DSOURCE_DIR=... -DOUTPUT=...
file(GLOB scripts "${SOURCE_DIR}/[0-9][0-9][0-9]_*.sql")
list(SORT scripts)
set(body "// Generated from migrations/*.sql; do not edit.\n#include <string_view>\nnamespace velmora::embedded {\n")
foreach(script IN LISTS scripts)
  get_filename_component(name "${script}" NAME)
  string(SUBSTRING "${name}" 0 3 number)
  file(READ "${script}" sql)
  string(APPEND body "extern const std::string_view kMigration${number};\nconst std::string_view kMigration${number} = R\"velmora_sql(${sql})velmora_sql\";\n")
endforeach()
string(APPEND body "}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
