int movra_runpath_planted(void)
{
    return 0;
}
