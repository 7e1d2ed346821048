// udp_echo: answers every UDP datagram that reaches ADDRESS:PORT with REPLY bytes, from user
// space, as a TFTP server answers an acknowledgement with the next block. tftp_rates runs it
// in its namespace to measure the round trip a lockstep transfer pays per block.
//
// usage: udp_echo ADDRESS PORT REPLY
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: udp_echo ADDRESS PORT REPLY\n");
    return 2;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(uint16_t(std::atoi(argv[2])));
  if (fd < 0 || inet_pton(AF_INET, argv[1], &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
    std::perror("udp_echo");
    return 1;
  }
  std::vector<char> reply(size_t(std::atoi(argv[3])), 'b');
  char request[65536];
  for (;;) {
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    if (recvfrom(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&from), &size) < 0) continue;
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), size);
  }
}
