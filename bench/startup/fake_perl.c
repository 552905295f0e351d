/* Stands for the Perl interpreter that vexl starts: exits at once. */
int main(void) { return 0; }
