#pragma once
// Disk transfers take and give back buffers of 128 KiB and more all the time.
// By default glibc maps such blocks afresh (mmap threshold) and hands freed
// memory of its thread arenas back to the kernel (trim threshold), so every
// transfer page-faults its buffers in again, which on a paravirtualised guest
// costs more than the copy itself. Called first thing by the processes on the
// disk road, this keeps that memory mapped for reuse.
namespace cv::mem {

void KeepTransferBuffersMapped();

// Hands the heap's free memory back to the system: after a burst of requests
// that another user made, so the memory they made this process take does
// not stay with it.
void ReturnFreeHeapMemory();

}  // namespace cv::mem
