/* A stand-in for /dev/i2c-N, loaded with LD_PRELOAD into Debian's i2c-tools:
 * it answers their i2c-dev ioctls with the devices a virtual adapter carries
 * on its bus (0x50 a 256-byte EEPROM, erased; 0x51 a zeroed memory; 0x0B an
 * SMBus device whose registers are zero), so that their output can be set
 * beside qbx's on a virtual adapter. Each process starts with fresh devices,
 * as each run of qbx does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/types.h>

/* The descriptor of the adapter node opened last; ioctl calls on other descriptors go to the real
   function. */
static int fakeFd = -1;
static long address = -1;
static uint8_t eeprom[256];
static uint8_t pointer;
static uint8_t smbus[256];
/* Set once the EEPROM is filled with 0xFF, so that opening the node again in the same process
   keeps the bytes written before. */
static int erased;

typedef int (*OpenFunction)(const char *, int, ...);
typedef int (*IoctlFunction)(int, unsigned long, ...);

/* RTLD_NEXT finds the definition after this library in the search order; a plain lookup could
   return the wrapper here and recurse without end. */
static void *Next(const char *name) { return dlsym(RTLD_NEXT, name); }

static int IsI2cNode(const char *path) {
    return path && (strncmp(path, "/dev/i2c-", 9) == 0 || strncmp(path, "/dev/i2c/", 9) == 0);
}

static int OpenReal(const char *name, const char *path, int flags, mode_t mode) {
    OpenFunction real;
    void *symbol = Next(name);
    /* Copied through memcpy because ISO C defines no conversion from an object pointer to a
       function pointer. */
    memcpy(&real, &symbol, sizeof real);
    return real(path, flags, mode);
}

static int OpenNode(const char *name, const char *path, int flags, mode_t mode) {
    if (!IsI2cNode(path)) {
        return OpenReal(name, path, flags, mode);
    }
    if (!erased) {
        memset(eeprom, 0xff, sizeof eeprom);
        erased = 1;
    }
    /* Opening /dev/null gives a real descriptor number that the tool can hold and close, and that
       no other open file has. The caller's flags and mode do not matter for it. */
    fakeFd = OpenReal(name, "/dev/null", O_RDWR, 0);
    return fakeFd;
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    return OpenNode("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    return OpenNode("open64", path, flags, mode);
}

static int Eeprom(int read, int size, uint8_t command, union i2c_smbus_data *data) {
    switch (size) {
    case I2C_SMBUS_QUICK:
        return 0;
    case I2C_SMBUS_BYTE:
        if (read) {
            /* The pointer is eight bits wide, so a read at 255 is followed by one at 0 and the
               index stays inside the array. */
            data->byte = eeprom[pointer++];
        } else {
            /* A byte write has no data byte: its one byte comes in command and sets where the
               following byte reads start. */
            pointer = command;
        }
        return 0;
    case I2C_SMBUS_BYTE_DATA:
        pointer = command;
        if (read) {
            data->byte = eeprom[pointer++];
        } else {
            eeprom[pointer++] = data->byte;
        }
        return 0;
    case I2C_SMBUS_WORD_DATA:
        pointer = command;
        if (read) {
            /* Low byte first: cells holding 0x12 and 0x34 give 0x3412. Without the cast, a word at
               0xFF would read index 256 instead of wrapping to cell 0. */
            data->word = (uint16_t)(eeprom[pointer] | eeprom[(uint8_t)(pointer + 1)] << 8);
            pointer = (uint8_t)(pointer + 2);
        }
        return 0;
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA:
        pointer = command;
        if (read) {
            /* block[0] holds the length asked for and the data starts at block[1]: length 3 at
               0xFE returns cells 0xFE, 0xFF and 0x00. The second bound keeps a larger length from
               running past the union. */
            for (int i = 1; i <= data->block[0] && i <= I2C_SMBUS_BLOCK_MAX; ++i) {
                data->block[i] = eeprom[pointer++];
            }
        }
        return 0;
    default:
        errno = EIO;
        return -1;
    }
}

static int Smbus(int read, int size, uint8_t command, union i2c_smbus_data *data) {
    static uint8_t current;
    switch (size) {
    case I2C_SMBUS_QUICK:
        return 0;
    case I2C_SMBUS_BYTE:
        if (read) {
            /* Unlike the EEPROM's pointer, the register number does not advance, so repeated byte
               reads return the same register. */
            data->byte = smbus[current];
        } else {
            current = command;
        }
        return 0;
    case I2C_SMBUS_BYTE_DATA:
        current = command;
        if (read) {
            data->byte = smbus[current];
        } else {
            smbus[current] = data->byte;
        }
        return 0;
    case I2C_SMBUS_WORD_DATA:
        current = command;
        if (read) {
            data->word = 0;
        }
        return 0;
    default:
        errno = EIO;
        return -1;
    }
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *argument = va_arg(ap, void *);
    va_end(ap);
    /* fakeFd is -1 until a node is opened, so without the second test an ioctl on descriptor -1
       would be answered here instead of failing in the real function. */
    if (fd != fakeFd || fd < 0) {
        IoctlFunction real;
        void *symbol = Next("ioctl");
        memcpy(&real, &symbol, sizeof real);
        return real(fd, request, argument);
    }
    switch (request) {
    case I2C_FUNCS:
        *(unsigned long *)argument = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_I2C_BLOCK;
        return 0;
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        /* Any address is accepted here; one with no device behind it fails only at the transfer,
           with ENXIO. */
        address = (long)argument;
        return 0;
    case I2C_PEC:
        return 0;
    case I2C_SMBUS:
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    struct i2c_smbus_ioctl_data *call = argument;
    int read = call->read_write == I2C_SMBUS_READ;
    switch (address) {
    case 0x50:
        return Eeprom(read, (int)call->size, call->command, call->data);
    case 0x0b:
        return Smbus(read, (int)call->size, call->command, call->data);
    case 0x51:
        /* This device keeps no state: a quick command or a byte write only succeeds, and a byte
           read gives 0 whatever was sent before. */
        if (call->size == I2C_SMBUS_QUICK || (call->size == I2C_SMBUS_BYTE && !read)) {
            return 0;
        }
        if (call->size == I2C_SMBUS_BYTE) {
            call->data->byte = 0;
            return 0;
        }
        errno = EIO;
        return -1;
    default:
        errno = ENXIO; /* no acknowledge */
        return -1;
    }
}
