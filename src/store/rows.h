#pragma once
// How a row of the store becomes a record: each column is read by the rule
// of its table, in the order the store defines, and the first column that
// cannot be read is the error of the whole row. Malformed but readable values
// never fail (an unknown status reads as pending, a bad time as now).
#include "records/download_job.h"
#include "records/job.h"
#include "store/database.h"
#include "store/sqlite.h"
#include "util/result.h"

namespace store::rows {

// The 21 columns of jobs in insert order.
util::Result<records::Job> read_job_row(const sqlite::Statement& row);
// The 17 columns of download_jobs in insert order.
util::Result<records::DownloadJob> read_download_row(const sqlite::Statement& row);
// id, name, role, can_edit (cached_at is not read).
util::Result<CachedProject> read_cached_project_row(const sqlite::Statement& row);

}  // namespace store::rows
