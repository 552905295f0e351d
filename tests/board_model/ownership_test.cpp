// Who releases what, and when: objects handed to the model are released when
// replaced and when their parent goes, and a parent releases its parts in a
// fixed order.
//
// The global allocation functions are replaced so that the test can watch a
// few addresses and learn when, and in which order, they are freed.
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "board/BoardSpec.h"
#include "board/DeviceModel.h"
#include "model_test_util.h"

namespace {

// A fixed array is used because the bookkeeping runs inside operator new and delete, where a
// growing container would call back into them.
constexpr int kMaxWatched = 64;
struct Watched {
  // Only compared, never dereferenced, so it may outlive the object.
  const void* address;
  int freed_at;  // 0 while alive, else the order of its release
};
Watched g_watched[kMaxWatched];
int g_num_watched = 0;
// Counts releases of watched addresses. It is incremented before being stored, so the first
// release gets 1 and 0 can mean alive.
int g_num_freed = 0;

// The allocator may hand out a freed address again. The entry then counts as alive once more, so a
// test has to check a release before later allocations can reuse the address.
void note_allocated(const void* p) {
  for (int i = 0; i < g_num_watched; ++i)
    if (g_watched[i].address == p) g_watched[i].freed_at = 0;
}

void note_freed(const void* p) {
  if (p == nullptr) return;
  // The loop does not stop at the first match, so two entries that share a reused address are both
  // marked. An entry already marked keeps its number.
  for (int i = 0; i < g_num_watched; ++i)
    if (g_watched[i].address == p && g_watched[i].freed_at == 0) g_watched[i].freed_at = ++g_num_freed;
}

}  // namespace

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocated(p);
  return p;
}

// The replacement operator new allocates with malloc, so free is the match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  note_freed(p);
  std::free(p);
}
#pragma GCC diagnostic pop

// Forwarding to the unsized form records each release once, whichever form the compiler calls.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace qel::board {
namespace {

using test::make_intf;
using test::make_mem;

class Ownership : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting the counts is enough: the loops stop at g_num_watched, so entries left by an
    // earlier test are never read.
    g_num_watched = 0;
    g_num_freed = 0;
  }

  // Returns its argument so that it can wrap a new expression. The pointer must be the address
  // operator new returned, because releases are matched by exact address.
  template <typename T>
  T* watch(T* object) {
    EXPECT_LT(g_num_watched, kMaxWatched);
    g_watched[g_num_watched++] = {object, 0};
    return object;
  }

  // 0 while the object is alive, else its place in the order of releases.
  static int freed_at(const void* object) {
    for (int i = 0; i < g_num_watched; ++i)
      if (g_watched[i].address == object) return g_watched[i].freed_at;
    // The failure is recorded here because -1 alone would pass a check for a nonzero value.
    ADD_FAILURE() << "not watched";
    return -1;
  }
};

// Each check directly follows the replacement it concerns, before a later allocation could reuse
// the freed address and reset its entry.
TEST_F(Ownership, ReplacingReleasesThePreviousObject) {
  BoardSpec spec;
  auto* device1 = watch(new DeviceConfig);
  auto* device2 = watch(new DeviceConfig);
  spec.set_device_config(device1);
  spec.set_device_config(device2);
  EXPECT_NE(freed_at(device1), 0);
  EXPECT_EQ(freed_at(device2), 0);

  auto* host1 = watch(new HostConfig);
  spec.set_host_config(host1);
  // The argument is allocated before the setter releases host1, so the new object cannot land on
  // the old address.
  spec.set_host_config(new HostConfig);
  EXPECT_NE(freed_at(host1), 0);

  auto* channels1 = watch(new ChannelConfig);
  spec.set_channel_config(channels1);
  spec.set_channel_config(new ChannelConfig);
  EXPECT_NE(freed_at(channels1), 0);

  auto* kernels1 = watch(new InterfaceConfig);
  spec.set_interface_config(kernels1);
  spec.set_interface_config(new InterfaceConfig);
  EXPECT_NE(freed_at(kernels1), 0);

  auto* flow1 = watch(new CompileConfig);
  auto* other = watch(new CompileConfig);
  // Flows are replaced by name: the second "top" releases flow1 and leaves "flat" alone.
  spec.set_compile_config(flow1, "top");
  spec.set_compile_config(other, "flat");
  spec.set_compile_config(new CompileConfig, "top");
  EXPECT_NE(freed_at(flow1), 0);
  EXPECT_EQ(freed_at(other), 0);

  auto* used1 = watch(new dmodel::DeviceResources);
  spec.get_device_config().set_used_resources(used1);
  spec.get_device_config().set_used_resources(new dmodel::DeviceResources);
  EXPECT_NE(freed_at(used1), 0);

  // The reference stays valid because the interface configuration is not replaced again in this
  // test.
  InterfaceConfig& kernels = spec.get_interface_config();
  auto* clk1 = watch(new KernelClkReset);
  kernels.set_kernel_clk_reset(clk1);
  kernels.set_kernel_clk_reset(new KernelClkReset);
  EXPECT_NE(freed_at(clk1), 0);

  dmodel::DeviceModel model;
  auto* resources1 = watch(new dmodel::DeviceResources);
  auto* resources2 = watch(new dmodel::DeviceResources);
  model.set_resources(resources1);
  model.set_resources(resources2);
  EXPECT_NE(freed_at(resources1), 0);
  EXPECT_EQ(freed_at(resources2), 0);
}

TEST_F(Ownership, BoardReleasesEverythingInOrder) {
  // The board is on the heap so that its destruction happens at a chosen point, with the checks
  // after it.
  auto* spec = new BoardSpec;
  auto* device = watch(new DeviceConfig);
  auto* used = watch(new dmodel::DeviceResources);
  device->set_used_resources(used);
  spec->set_device_config(device);

  // Added as "b" then "a". The checks place both flows between the device and the memories but
  // leave their mutual order open.
  auto* flow_b = watch(new CompileConfig);
  auto* flow_a = watch(new CompileConfig);
  spec->set_compile_config(flow_b, "b");
  spec->set_compile_config(flow_a, "a");

  GlobalMemConfig* ddr = watch(make_mem("ddr"));
  Interface* bank = watch(make_intf(0, 1024));
  auto* port = watch(new Port);
  bank->add_port(port);
  ddr->add_interface(bank);
  GlobalMemConfig* qdr = watch(make_mem("qdr"));
  spec->add_global_mem_config(ddr, false);
  spec->add_global_mem_config(qdr, false);

  auto* host = watch(new HostConfig);
  spec->set_host_config(host);

  auto* channels = watch(new ChannelConfig);
  Interface* channel = watch(make_intf(0, 16));
  channels->add_interface(channel);
  spec->set_channel_config(channels);

  auto* kernels = watch(new InterfaceConfig);
  Interface* kernel_intf = watch(make_intf(0, 16));
  kernels->add_interface(kernel_intf);
  auto* clk_reset = watch(new KernelClkReset);
  kernels->set_kernel_clk_reset(clk_reset);
  spec->set_interface_config(kernels);

  // Nothing may be released while the board is being built, otherwise the numbers below would not
  // describe its destruction.
  for (int i = 0; i < g_num_watched; ++i) ASSERT_EQ(g_watched[i].freed_at, 0) << i;
  delete spec;
  // This must hold for the order checks to mean anything, since an object never released would
  // have 0 and pass as earlier than the others. A number is given when storage is freed, after the
  // destructor has run, so parts come before their parent: used 1, device 2, flows 3 and 4, port
  // 5, bank 6, ddr 7 is one order that passes.
  for (int i = 0; i < g_num_watched; ++i) EXPECT_NE(g_watched[i].freed_at, 0) << i;

  // Device first, then the flows, the memories, host, channels, interfaces.
  EXPECT_LT(freed_at(device), freed_at(flow_a));
  EXPECT_LT(freed_at(device), freed_at(flow_b));
  EXPECT_LT(freed_at(flow_a), freed_at(ddr));
  EXPECT_LT(freed_at(flow_b), freed_at(ddr));
  EXPECT_LT(freed_at(ddr), freed_at(qdr));
  EXPECT_LT(freed_at(qdr), freed_at(host));
  EXPECT_LT(freed_at(host), freed_at(channels));
  EXPECT_LT(freed_at(channels), freed_at(kernels));
  // Parts go before their parent's storage; the clock-reset before the interfaces.
  EXPECT_LT(freed_at(used), freed_at(device));
  EXPECT_LT(freed_at(port), freed_at(bank));
  EXPECT_LT(freed_at(bank), freed_at(ddr));
  EXPECT_LT(freed_at(channel), freed_at(channels));
  // The kernel interface configuration drops its clock-reset first, then its interface, and its
  // own storage last.
  EXPECT_LT(freed_at(clk_reset), freed_at(kernel_intf));
  EXPECT_LT(freed_at(kernel_intf), freed_at(kernels));
}

TEST_F(Ownership, ObjectsStayAliveWhileOwned) {
  BoardSpec spec;
  GlobalMemConfig* mem = watch(make_mem("ddr"));
  spec.add_global_mem_config(mem, true);
  // Eight more memories, with the flag alternating, make the board's collection grow. The first
  // memory must survive this at the same address.
  for (int i = 0; i < 8; ++i) spec.add_global_mem_config(make_mem("m"), i % 2 == 0);
  Interface* intf = watch(make_intf(0, 64));
  // The memory already belongs to the board, and the original pointer is still used to extend it.
  mem->add_interface(intf);
  for (int i = 0; i < 8; ++i) intf->add_port("p", Port::READ);
  EXPECT_EQ(freed_at(mem), 0);
  EXPECT_EQ(freed_at(intf), 0);
  // Lookup by name must return the very object handed in, even after the additions that share the
  // name "m".
  EXPECT_EQ(&spec.get_global_mem_config("ddr"), mem);
}

}  // namespace
}  // namespace qel::board
