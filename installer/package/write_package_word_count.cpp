// Sets the word count of a package's summary information, which wixl always writes as a package
// that needs no elevation: Windows Installer reads the bits as 1 short file names, 2 files
// compressed in a cabinet, 4 an administrative image, 8 no elevation needed.
//   write_package_word_count <package> <word count>
#include <libmsi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_package_word_count <package> <word count>\n");
        return 2;
    }
    char* end = nullptr;
    const long count = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || count < 0 || count > 15) {
        std::fprintf(stderr, "The word count %s is not a number from 0 to 15.\n", argv[2]);
        return 2;
    }
    GError* error = nullptr;
    LibmsiDatabase* database = libmsi_database_new(argv[1], LIBMSI_DB_FLAGS_TRANSACT, nullptr, &error);
    if (database == nullptr) {
        std::fprintf(stderr, "Could not open the package %s: %s\n", argv[1], error ? error->message : "unknown error");
        return 1;
    }
    LibmsiSummaryInfo* summary = libmsi_summary_info_new(database, 1, &error);
    bool ok = summary != nullptr && libmsi_summary_info_set_int(summary, LIBMSI_PROPERTY_SOURCE, static_cast<gint>(count), &error) &&
              libmsi_summary_info_persist(summary, &error) && libmsi_database_commit(database, &error);
    if (!ok) std::fprintf(stderr, "Could not write the word count of %s: %s\n", argv[1], error ? error->message : "unknown error");
    if (summary != nullptr) g_object_unref(summary);
    g_object_unref(database);
    if (error != nullptr) g_error_free(error);
    return ok ? 0 : 1;
}
