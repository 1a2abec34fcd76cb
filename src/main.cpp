// Process entry. Worker-mode dispatch and the desktop application are added on top of this.
int main() { return 0; }
