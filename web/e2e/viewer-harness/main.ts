// Mounts the invoice viewer on its own page for the browser tests.
import './harness.css';
import { mount } from 'svelte';
import Harness from './Harness.svelte';

mount(Harness, { target: document.getElementById('harness')! });
