// /init of the initramfs the end-to-end boots hand to Linux: it reports on the serial console
// what the kernel was given (the command line, the initrd range in /chosen, the memory node,
// the reservation entries of the flattened tree the kernel received), then powers the machine
// off. Every line starts with "QUARROW-INIT: " for the runner's checks.
#include <fcntl.h>
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#define REPORT(...) printf("QUARROW-INIT: " __VA_ARGS__)

// Reads up to Size bytes of a file; the count read, or -1.
static long ReadFile(const char *path, void *buffer, size_t size) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  size_t total = 0;
  ssize_t n;
  while (total < size && (n = read(fd, (char *)buffer + total, size - total)) > 0) total += (size_t)n;
  close(fd);
  return (long)total;
}

static uint64_t BigEndian64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

static uint32_t BigEndian32(const unsigned char *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static void ReportCommandLine(void) {
  char line[4096];
  long n = ReadFile("/proc/cmdline", line, sizeof line - 1);
  if (n < 0) n = 0;
  line[n] = 0;
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = 0;
  REPORT("cmdline %s\n", line);
}

// /chosen's initrd properties, 64-bit cells as the loader writes them.
static void ReportInitrd(void) {
  unsigned char start[8], end[8];
  if (ReadFile("/proc/device-tree/chosen/linux,initrd-start", start, 8) != 8 ||
      ReadFile("/proc/device-tree/chosen/linux,initrd-end", end, 8) != 8) {
    REPORT("initrd none\n");
    return;
  }
  uint64_t s = BigEndian64(start), e = BigEndian64(end);
  REPORT("initrd start 0x%llx end 0x%llx size %llu\n", (unsigned long long)s, (unsigned long long)e,
         (unsigned long long)(e - s));
}

static void ReportMemory(void) {
  DIR *dir = opendir("/proc/device-tree");
  if (dir == NULL) return;
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    if (strncmp(entry->d_name, "memory", 6) != 0) continue;
    char path[300];
    unsigned char reg[16];
    snprintf(path, sizeof path, "/proc/device-tree/%s/reg", entry->d_name);
    if (ReadFile(path, reg, sizeof reg) != 16) continue;
    REPORT("memory %s 0x%llx 0x%llx\n", entry->d_name, (unsigned long long)BigEndian64(reg),
           (unsigned long long)BigEndian64(reg + 8));
  }
  closedir(dir);
}

// The reservation block of the tree the kernel was handed, as it kept the blob.
static void ReportReservations(void) {
  static unsigned char fdt[2 << 20];
  long n = ReadFile("/sys/firmware/fdt", fdt, sizeof fdt);
  if (n < 40 || BigEndian32(fdt) != 0xd00dfeed) {
    REPORT("memreserve unknown\n");
    return;
  }
  uint32_t offset = BigEndian32(fdt + 16);
  for (; offset + 16 <= (uint32_t)n; offset += 16) {
    uint64_t address = BigEndian64(fdt + offset), size = BigEndian64(fdt + offset + 8);
    if (address == 0 && size == 0) break;
    REPORT("memreserve 0x%llx 0x%llx\n", (unsigned long long)address, (unsigned long long)size);
  }
}

int main(void) {
  mkdir("/proc", 0555);
  mkdir("/sys", 0555);
  mount("proc", "/proc", "proc", 0, NULL);
  mount("sysfs", "/sys", "sysfs", 0, NULL);
  setvbuf(stdout, NULL, _IOLBF, 0);

  REPORT("marker: Linux reached /init\n");
  ReportCommandLine();
  ReportInitrd();
  ReportMemory();
  ReportReservations();
  REPORT("end\n");
  fflush(stdout);
  sync();
  reboot(RB_POWER_OFF);
  return 0;
}
