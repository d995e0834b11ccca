// Deleting partitions and the deletion marks of planned deletions. The
// holder's own parts are partition_holder::delete_partition and
// partition_holder::mark_for_deletion.
#pragma once

class da_computer;

void clear_deletion_marks(da_computer* c);
