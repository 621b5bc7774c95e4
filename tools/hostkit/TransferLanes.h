// Threads with GL contexts of their own that move parts of a frame between a
// host's memory and a texture of the calling context at the same time as it
// does. On a renderer on the CPU a transfer is a copy run by the thread that
// calls GL, and one thread moves an 8 MB frame at a third of what the cores
// together can; each lane's context is in a share group of its own, since a
// share group copies into its textures one call at a time.
//
// The lanes reach the caller's textures through share(); a job finds its
// lane's own names for them with texture() and framebuffer(). Each job ends
// with everything it asked of GL done, and the caller finishes its own work
// on a texture before it hands the texture to a job.
#pragma once

#include <GL/glcorearb.h>

namespace hostkit {

class TransferLanes {
public:
    using Job = void (*)(int lane, void* context);

    virtual ~TransferLanes() = default;
    // The lanes there are (0: none could be made).
    virtual int count() const = 0;
    // Runs job(lane, context) on every lane at once and returns; finish()
    // waits until all have run. One job at a time.
    virtual void start(Job job, void* context) = 0;
    virtual void finish() = 0;

    // A handle (not 0) for the caller's 2D texture `texture`, level 0, for
    // the lanes to reach; 0 when it cannot be shared. From the caller's
    // thread, its context current, with no job running.
    virtual int share(GLuint texture) = 0;
    // The lanes forget `handle` (0 is ignored); before the caller deletes
    // or respecifies the texture. From the caller's thread, no job running.
    virtual void unshare(int handle) = 0;
    // In a job on `lane`: the lane's texture on the shared storage, and a
    // framebuffer that reads it (made at first use; 0 when GL refuses).
    virtual GLuint texture(int lane, int handle) = 0;
    virtual GLuint framebuffer(int lane, int handle) = 0;
};

}  // namespace hostkit
