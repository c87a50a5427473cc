// Mounts the settings page's update row on its own page for the browser tests.
import { mount } from 'svelte';
import Harness from './Harness.svelte';

mount(Harness, { target: document.getElementById('harness')! });
