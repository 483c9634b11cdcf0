// The program of the web build. The page (flowlens-page.js) starts it with arguments made from
// its address and, for a scripted run, the script in the page's file system.
#include "app/web/WebProgram.h"

int main(int argc, char** argv) {
    return flowlens::web::runWebProgram(argc, argv);
}
