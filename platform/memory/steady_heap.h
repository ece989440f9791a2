#pragma once
// Disk transfers take and give back buffers of 128 KiB and more all the time.
// By default glibc maps such blocks afresh (mmap threshold) and hands freed
// memory of its thread arenas back to the kernel (trim threshold), so every
// transfer page-faults its buffers in again, which on a paravirtualised guest
// costs more than the copy itself. Called first thing by the processes on the
// disk road, this keeps that memory mapped for reuse.
namespace cv::mem {

void KeepTransferBuffersMapped();

// One heap for all threads instead of an arena per thread. glibc hands the
// free end of a thread's arena back only when a free there leaves more than
// the trim threshold, and malloc_trim never does: after a burst on many
// threads each arena kept up to the threshold, and a disk's buffers stayed
// with the process long after the disk was gone. The one heap's free memory
// goes back in full with ReturnFreeHeapMemory(). Called first thing, before
// any thread starts.
void ShareOneHeap();

// Hands the heap's free memory back to the system: after a burst of requests
// that another user made, so the memory they made this process take does
// not stay with it.
void ReturnFreeHeapMemory();

}  // namespace cv::mem
