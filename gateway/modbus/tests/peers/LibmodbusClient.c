/* A Modbus TCP master built on libmodbus, for the peer tests of the gateway's TCP
 * slave (the map of peers/device/master.ini).
 *
 *   mb_libmodbus_client check <host> <port>
 *       reads and writes every conversion, the bit tables, and exceptions 1 to 3
 *   mb_libmodbus_client load <host> <port> <masters> <rounds>
 *       that many masters at once, each on its own connection and its own
 *       registers, write and read back <rounds> times
 *   mb_libmodbus_client read-from <source> <port> <register> <seconds>
 *       a master on 127.0.0.1:<port> from the address <source> that connects and
 *       reads the holding register until it is answered, for at most <seconds>
 *   mb_libmodbus_client poll-from <source> <port> <register> <stop file>
 *       a master from <source> that polls the holding register on one connection,
 *       a read every 20 ms, until the stop file exists; every read must be answered
 *
 * Prints one line per failed check and "N passed, N failed"; exits 0 only when
 * nothing failed.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <modbus.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int passed;
static int failed;
static pthread_mutex_t countLock = PTHREAD_MUTEX_INITIALIZER;

static void check(int ok, const char* what)
{
    pthread_mutex_lock(&countLock);
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
    pthread_mutex_unlock(&countLock);
}

/* Register images of a float, written here rather than with libmodbus's helpers,
 * whose setters put the bytes in the wrong order in some versions. */
static float floatOf(uint16_t high, uint16_t low)
{
    uint32_t bits = (uint32_t)high << 16 | low;
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static void floatTo(float value, uint16_t* high, uint16_t* low)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    *high = (uint16_t)(bits >> 16);
    *low = (uint16_t)bits;
}

/* libmodbus's MODBUS_GET_INT32_FROM_INT16 shifts a promoted int into its sign bit. */
static int32_t int32Of(const uint16_t* regs)
{
    return (int32_t)((uint32_t)regs[0] << 16 | regs[1]);
}

static uint16_t swapBytes(uint16_t v)
{
    return (uint16_t)(v << 8 | v >> 8);
}

static modbus_t* connectTo(const char* host, int port)
{
    modbus_t* ctx = modbus_new_tcp(host, port);
    if (!ctx)
        return NULL;
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 10, 0);
    if (modbus_connect(ctx) != 0) {
        fprintf(stderr, "connect: %s\n", modbus_strerror(errno));
        modbus_free(ctx);
        return NULL;
    }
    return ctx;
}

static int readRegs(modbus_t* ctx, int address, int count, uint16_t* regs)
{
    return modbus_read_registers(ctx, address, count, regs) == count;
}

/* A raw request that must be answered with the exception code. */
static void expectException(modbus_t* ctx, const uint8_t* pdu, int length, int code, const char* what)
{
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    request[0] = 1; /* unit */
    memcpy(request + 1, pdu, (size_t)length);
    /* The confirmation of a raw request is not checked by libmodbus: the exception
     * is read from the reply behind its header. */
    const int header = modbus_get_header_length(ctx);
    int ok = modbus_send_raw_request(ctx, request, length + 1) > 0 &&
             modbus_receive_confirmation(ctx, reply) == header + 2 && reply[header] == (pdu[0] | 0x80) &&
             reply[header + 1] == code;
    check(ok, what);
}

static int checkAll(const char* host, int port)
{
    modbus_t* ctx = connectTo(host, port);
    if (!ctx)
        return 1;
    uint16_t regs[125];
    uint8_t bits[16];

    /* INT16 */
    check(readRegs(ctx, 0, 1, regs) && regs[0] == 1234, "read INT16 1234");
    check(modbus_write_register(ctx, 2, 0x4321) == 1 && readRegs(ctx, 2, 1, regs) && regs[0] == 0x4321,
          "write single register");
    uint16_t ten[10];
    for (int i = 0; i < 10; ++i)
        ten[i] = (uint16_t)(1000 + i * 7);
    check(modbus_write_registers(ctx, 2, 10, ten) == 10 && readRegs(ctx, 2, 10, regs) &&
              memcmp(regs, ten, sizeof ten) == 0,
          "write and read 10 registers");
    check(readRegs(ctx, 0, 1, regs) && regs[0] == 1234 && modbus_read_input_registers(ctx, 0, 1, regs) == 1 &&
              regs[0] == 1234,
          "read input register");

    /* INT32, big-endian and with its words swapped */
    check(readRegs(ctx, 20, 2, regs) && int32Of(regs) == -100000, "read INT32");
    check(readRegs(ctx, 22, 2, regs) && regs[0] == 0x5678 && regs[1] == 0x1234, "read INT32 words swapped");
    uint16_t i32[2] = {0xFFFE, 0x7961}; /* a value of its own, read back as written */
    check(modbus_write_registers(ctx, 20, 2, i32) == 2 && readRegs(ctx, 20, 2, regs) && regs[0] == i32[0] &&
              regs[1] == i32[1],
          "write INT32");

    /* FLOAT, big-endian and little-endian */
    /* FLOAT, big-endian (ABCD) and little-endian (DCBA: bytes and words swapped) */
    check(readRegs(ctx, 30, 2, regs) && floatOf(regs[0], regs[1]) == 3.5f, "read FLOAT");
    check(readRegs(ctx, 32, 2, regs) && floatOf(swapBytes(regs[1]), swapBytes(regs[0])) == -1.25f,
          "read FLOAT little-endian");
    floatTo(7.25f, &regs[0], &regs[1]);
    check(modbus_write_registers(ctx, 30, 2, regs) == 2 && readRegs(ctx, 30, 2, regs) && regs[0] == 0x40E8 &&
              regs[1] == 0,
          "write FLOAT");
    floatTo(-0.5f, &regs[1], &regs[0]);
    regs[0] = swapBytes(regs[0]);
    regs[1] = swapBytes(regs[1]);
    check(modbus_write_registers(ctx, 32, 2, regs) == 2 && readRegs(ctx, 32, 2, regs) && regs[0] == 0 &&
              regs[1] == 0x00BF,
          "write FLOAT little-endian");

    /* DOUBLE: -2.25 is C002 0000 0000 0000 */
    check(readRegs(ctx, 40, 4, regs) && regs[0] == 0xC002 && regs[1] == 0 && regs[2] == 0 && regs[3] == 0,
          "read DOUBLE");
    uint16_t pi[4] = {0x4009, 0x21FB, 0x5444, 0x2D18};
    check(modbus_write_registers(ctx, 40, 4, pi) == 4 && readRegs(ctx, 40, 4, regs) && memcmp(regs, pi, 8) == 0,
          "write DOUBLE");

    /* STRING of 8 characters in 4 registers */
    check(readRegs(ctx, 50, 4, regs) && regs[0] == 0x4142 && regs[1] == 0x4344 && regs[2] == 0x4546 &&
              regs[3] == 0x4748,
          "read STRING");
    uint16_t text[4] = {0x5758, 0x595A, 0x3132, 0x3334}; /* WXYZ1234 */
    check(modbus_write_registers(ctx, 50, 4, text) == 4 && readRegs(ctx, 50, 4, regs) && memcmp(regs, text, 8) == 0,
          "write STRING");

    /* Coils and discrete inputs */
    check(modbus_read_bits(ctx, 0, 2, bits) == 2 && bits[0] == 1 && bits[1] == 0, "read coils");
    check(modbus_write_bit(ctx, 1, 1) == 1 && modbus_read_bits(ctx, 0, 2, bits) == 2 && bits[1] == 1,
          "write single coil");
    uint8_t pattern[2] = {0, 1};
    check(modbus_write_bits(ctx, 0, 2, pattern) == 2 && modbus_read_bits(ctx, 0, 2, bits) == 2 && bits[0] == 0 &&
              bits[1] == 1,
          "write multiple coils");
    check(modbus_read_input_bits(ctx, 0, 2, bits) == 2 && bits[0] == 1 && bits[1] == 0, "read discrete inputs");

    /* The values the map started with, for the next master. */
    const uint16_t zeros[10] = {0};
    const uint16_t i32Start[2] = {0xFFFE, 0x7960}, i32wStart[2] = {0x5678, 0x1234};
    const uint16_t f32Start[2] = {0x4060, 0}, f32lStart[2] = {0, 0xA0BF}, f64Start[4] = {0xC002, 0, 0, 0};
    const uint16_t textStart[4] = {0x4142, 0x4344, 0x4546, 0x4748};
    const uint8_t coilsStart[2] = {1, 0};
    check(modbus_write_registers(ctx, 2, 10, zeros) == 10 && modbus_write_registers(ctx, 20, 2, i32Start) == 2 &&
              modbus_write_registers(ctx, 22, 2, i32wStart) == 2 && modbus_write_registers(ctx, 30, 2, f32Start) == 2 &&
              modbus_write_registers(ctx, 32, 2, f32lStart) == 2 && modbus_write_registers(ctx, 40, 4, f64Start) == 4 &&
              modbus_write_registers(ctx, 50, 4, textStart) == 4 && modbus_write_bits(ctx, 0, 2, coilsStart) == 2,
          "restore the starting values");
    check(readRegs(ctx, 20, 2, regs) && int32Of(regs) == -100000 &&
              readRegs(ctx, 32, 2, regs) && floatOf(swapBytes(regs[1]), swapBytes(regs[0])) == -1.25f,
          "starting values read back");

    /* Exceptions */
    const uint8_t illegalFunction[] = {0x07};
    expectException(ctx, illegalFunction, 1, MODBUS_EXCEPTION_ILLEGAL_FUNCTION, "exception 1 for function 7");
    check(modbus_read_registers(ctx, 100, 1, regs) < 0 && errno == EMBXILADD,
          "exception 2 for a read at an unmapped register");
    check(modbus_write_register(ctx, 1, 99) < 0 && errno == EMBXILADD, "exception 2 for a write to a read-only tag");
    check(readRegs(ctx, 1, 1, regs) && regs[0] == 7, "the read-only tag kept its value");
    const uint8_t tooMany[] = {0x03, 0x00, 0x00, 0x00, 126};
    expectException(ctx, tooMany, 5, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, "exception 3 for 126 registers");
    const uint8_t badCount[] = {0x10, 0x00, 0x02, 0x00, 0x02, 0x05, 1, 2, 3, 4, 5};
    expectException(ctx, badCount, 11, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, "exception 3 for a byte count of 5");
    check(readRegs(ctx, 0, 1, regs) && regs[0] == 1234, "the connection serves on after exceptions");

    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

struct Master {
    const char* host;
    int port;
    int index;
    int rounds;
};

/* Each master owns one of the ten writable registers W.0 to W.9 (index mod 10) and
 * reads the fixed ones; values differ per master, so a reply that went to the
 * wrong connection shows. */
static void* runMaster(void* arg)
{
    const struct Master* m = arg;
    modbus_t* ctx = connectTo(m->host, m->port);
    if (!ctx) {
        check(0, "connect");
        return NULL;
    }
    uint16_t regs[125];
    int ok = 1;
    for (int r = 0; r < m->rounds && ok; ++r) {
        const uint16_t value = (uint16_t)(m->index * 1000 + r);
        ok = readRegs(ctx, 0, 2, regs) && regs[0] == 1234 && regs[1] == 7 &&
             modbus_read_input_registers(ctx, 0, 1, regs) == 1 && regs[0] == 1234;
        if (ok && m->index < 10)
            ok = modbus_write_register(ctx, 2 + m->index, value) == 1 && readRegs(ctx, 2 + m->index, 1, regs) &&
                 regs[0] == value;
    }
    check(ok, "a master's rounds");
    modbus_close(ctx);
    modbus_free(ctx);
    return NULL;
}

static int load(const char* host, int port, int masters, int rounds)
{
    pthread_t* threads = calloc((size_t)masters, sizeof *threads);
    struct Master* list = calloc((size_t)masters, sizeof *list);
    if (!threads || !list)
        return 1;
    for (int i = 0; i < masters; ++i) {
        list[i] = (struct Master){host, port, i, rounds};
        pthread_create(&threads[i], NULL, runMaster, &list[i]);
    }
    for (int i = 0; i < masters; ++i)
        pthread_join(threads[i], NULL);
    free(threads);
    free(list);
    return 0;
}

/* A master on its own socket, bound to the address source, connected to
 * 127.0.0.1:port; NULL when the gateway does not take the connection. */
static modbus_t* connectFrom(const char* source, int port)
{
    struct sockaddr_in local = {0}, remote = {0};
    local.sin_family = remote.sin_family = AF_INET;
    remote.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, source, &local.sin_addr) != 1 || inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr) != 1)
        return NULL;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return NULL;
    if (bind(fd, (struct sockaddr*)&local, sizeof local) != 0 ||
        connect(fd, (struct sockaddr*)&remote, sizeof remote) != 0) {
        close(fd);
        return NULL;
    }
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx) {
        close(fd);
        return NULL;
    }
    modbus_set_socket(ctx, fd);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 10, 0);
    return ctx;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void pause20ms(void)
{
    const struct timespec t = {0, 20 * 1000 * 1000};
    nanosleep(&t, NULL);
}

static int readFrom(const char* source, int port, int address, double seconds)
{
    const double until = now() + seconds;
    int attempts = 0;
    for (;;) {
        ++attempts;
        modbus_t* ctx = connectFrom(source, port);
        uint16_t value = 0;
        const int read = ctx && modbus_read_registers(ctx, address, 1, &value) == 1;
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        if (read) {
            printf("answered %u after %d attempts\n", value, attempts);
            check(1, "read");
            return 0;
        }
        if (now() >= until) {
            check(0, "no answer in time");
            printf("%d attempts\n", attempts);
            return 1;
        }
        pause20ms();
    }
}

static int pollFrom(const char* source, int port, int address, const char* stopFile)
{
    modbus_t* ctx = connectFrom(source, port);
    if (!ctx) {
        check(0, "connect");
        return 1;
    }
    int polls = 0;
    uint16_t value = 0;
    while (access(stopFile, F_OK) != 0) {
        if (modbus_read_registers(ctx, address, 1, &value) != 1) {
            printf("poll %d: %s\n", polls + 1, modbus_strerror(errno));
            check(0, "every poll answered on the one connection");
            break;
        }
        ++polls;
        pause20ms();
    }
    printf("%d polls answered\n", polls);
    check(polls > 0, "polls answered");
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

int main(int argc, char** argv)
{
    int rc = 2;
    if (argc == 4 && strcmp(argv[1], "check") == 0)
        rc = checkAll(argv[2], atoi(argv[3]));
    else if (argc == 6 && strcmp(argv[1], "load") == 0)
        rc = load(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    else if (argc == 6 && strcmp(argv[1], "read-from") == 0)
        rc = readFrom(argv[2], atoi(argv[3]), atoi(argv[4]), atof(argv[5]));
    else if (argc == 6 && strcmp(argv[1], "poll-from") == 0)
        rc = pollFrom(argv[2], atoi(argv[3]), atoi(argv[4]), argv[5]);
    else
        fprintf(stderr, "usage: mb_libmodbus_client check <host> <port> | load <host> <port> <masters> <rounds> |\n"
                        "       read-from <source> <port> <register> <seconds> |\n"
                        "       poll-from <source> <port> <register> <stop file>\n");
    if (rc == 2)
        return 2;
    printf("%d passed, %d failed\n", passed, failed);
    return rc == 0 && failed == 0 && passed > 0 ? 0 : 1;
}
